// The per-line work of the scanning pass, apart: the handling of lines held
// in memory, and the reader that delivers them from a file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "CommandLine.h"
#include "EventLists.h"
#include "FileOps.h"
#include "LogLine.h"
#include "Scan.h"
#include "SessionKinds.h"

namespace {

// A generated log in a scratch file, removed at exit.
class GeneratedLog {
 public:
  GeneratedLog(const char* options, const char* tag) {
    name_ = "/tmp/maxusers-bench-" + std::to_string(getpid()) + "-" + tag + ".log";
    const std::string command = std::string(LOGGEN_BINARY) + " " + options + " --out " + name_;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("loggen failed: " + command);
  }
  ~GeneratedLog() { std::remove(name_.c_str()); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// 200,000 lines of a realistic log (about 10 MB).
const GeneratedLog& LineLog() {
  static const GeneratedLog log("--seed 1 --lines 200000", "lines");
  return log;
}

// 256 MiB, more than any cache, for the reader.
const GeneratedLog& BigLog() {
  static const GeneratedLog log("--seed 1 --size 256M", "big");
  return log;
}

// The lines as the reader delivers them: CR dropped, LF ends a line, at most
// LineCapacity characters kept.
struct HeldLines {
  std::string text;
  std::vector<std::string_view> lines;
  size_t bytes = 0;  // of the file
};

const HeldLines& Lines() {
  static const HeldLines held = [] {
    HeldLines h;
    std::ifstream in(LineLog().name(), std::ios::binary);
    std::ostringstream raw;
    raw << in.rdbuf();
    const std::string file = raw.str();
    h.bytes = file.size();
    std::vector<std::pair<size_t, size_t>> spans;
    size_t begin = 0;
    h.text.reserve(file.size());
    for (char c : file) {
      if (c == '\r') continue;
      if (c == '\n') {
        spans.emplace_back(begin, std::min(h.text.size() - begin, LineCapacity));
        begin = h.text.size();
        continue;
      }
      h.text.push_back(c);
    }
    for (auto [at, length] : spans) h.lines.emplace_back(h.text.data() + at, length);
    return h;
  }();
  return held;
}

// One pass over the held lines per iteration; the lists start empty each
// time, as they do at the start of a log.
void HandleLines(benchmark::State& state, bool csv) {
  const HeldLines& held = Lines();
  StartFileOps();
  KeepPairedEvents = csv;
  size_t refused = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClearGlobalData();
    state.ResumeTiming();
    for (std::string_view line : held.lines) refused += HandleLine(line) ? 0 : 1;
  }
  ClearGlobalData();
  KeepPairedEvents = false;
  if (refused != 0) state.SkipWithError("the event store filled up");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * held.lines.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * held.bytes));
}

void BM_HandleLine_ReportOnly(benchmark::State& state) { HandleLines(state, false); }
void BM_HandleLine_WithCsv(benchmark::State& state) { HandleLines(state, true); }
BENCHMARK(BM_HandleLine_ReportOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandleLine_WithCsv)->Unit(benchmark::kMillisecond);

// Reads the whole big log once per iteration with `read_all`, which returns
// the number of lines it got; the length of every line is summed so that no
// reader can skip its work.
template <typename ReadAll>
void ReadFile(benchmark::State& state, ReadAll read_all) {
  const std::string& name = BigLog().name();
  StartFileOps();
  {
    std::ifstream warm(name, std::ios::binary);  // into the page cache
    std::vector<char> chunk(1 << 20);
    while (warm.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
  }
  uint64_t lines = 0;
  for (auto _ : state) {
    ChannelId cid = OpenOldFile(name, false, false);
    if (cid == NoChannel) {
      state.SkipWithError("cannot open the generated log");
      return;
    }
    lines = read_all(cid);
    CloseFile(cid);
  }
  std::ifstream size(name, std::ios::binary | std::ios::ate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size.tellg()));
  state.counters["lines"] = static_cast<double>(lines);
}

uint64_t Consume(const LineBatch& batch, uint64_t& length) {
  for (size_t i = 0; i < batch.count; ++i) length += batch.lines[i].size();
  return batch.count;
}

bool EndsFile(const LineBatch& batch) {
  const std::string_view last = batch.lines[batch.count - 1];
  return !last.empty() && last[0] == EndOfFileMark;
}

void BM_NextLine(benchmark::State& state) {
  ReadFile(state, [](ChannelId cid) {
    uint64_t lines = 0, length = 0;
    for (;;) {
      std::string_view line = NextLine(cid);
      if (!line.empty() && line[0] == EndOfFileMark) break;
      length += line.size();
      ++lines;
    }
    benchmark::DoNotOptimize(length);
    return lines;
  });
}

void BM_NextLines(benchmark::State& state) {
  ReadFile(state, [](ChannelId cid) {
    LineBatch batch;
    uint64_t lines = 0, length = 0;
    do {
      NextLines(cid, batch);
      lines += Consume(batch, length);
    } while (!EndsFile(batch));
    benchmark::DoNotOptimize(length);
    return lines;
  });
}

// The reader as the scanning pass uses it: lines without a start or end
// text's head at the message column are passed over.
void BM_NextLinesWithHeads(benchmark::State& state) {
  ReadFile(state, [](ChannelId cid) {
    static constexpr LineHeads wanted{MessageColumn, session_texts::AllHeads,
                                      std::size(session_texts::AllHeads)};
    LineBatch batch;
    uint64_t lines = 0, length = 0;
    do {
      NextLinesWithHeads(cid, wanted, batch);
      lines += Consume(batch, length);
    } while (!EndsFile(batch));
    benchmark::DoNotOptimize(length);
    return lines;
  });
}

BENCHMARK(BM_NextLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextLinesWithHeads)->Unit(benchmark::kMillisecond);

}  // namespace

// Fuzz target of maxusers-chart: one input is a CSV directory. Its first
// four bytes are settings (busy period, chart width, a limit, and which
// files get the right title and header lines put in front), the rest is up
// to four files, LOGM.CSV to LOGO.CSV in turn, split at NUL bytes; with
// fewer parts the other files are missing.
//
// Beyond "no crash", every run is checked: a refused directory gives one
// message that names the directory or one of its files; an accepted one
// gives the window and the session counts of the files as read, every
// figure of every kind equal to the second-by-second model
// (tests/chart/SecondBySecond.h) when the window is short enough for it,
// and text, JSON (read back), metrics and page outputs.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "CsvDirectory.h"
#include "CsvInput.h"
#include "Figures.h"
#include "HtmlPage.h"
#include "JsonOutput.h"
#include "Kinds.h"
#include "MetricsOutput.h"
#include "SecondBySecond.h"
#include "TextOutput.h"

namespace {

// Windows up to this long are compared with the model, which counts
// every second.
constexpr uint64_t kModelledSeconds = 4000;

std::string workDir;

[[noreturn]] void Broken(const std::string& what) {
  fprintf(stderr, "\n*** invariant broken: %s\n", what.c_str());
  abort();
}

void Check(bool holds, const std::string& what) {
  if (!holds) Broken(what);
}

void WriteWhole(const std::string& path, std::string_view bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) Broken("cannot write " + path);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// The sessions of each file and the window, as the reader delivers them.
struct Reading {
  std::vector<ModelSession> sessions[KindCount];
  bool anyStart = false;
  Window window;
};

Reading ReadBack(const CsvDirectory& input) {
  Reading reading;
  for (int k = 0; k < KindCount; ++k) {
    if (!input.kinds[k].present) continue;
    CsvReader reader;
    std::string error;
    Check(reader.Open(input.kinds[k].path, Kinds[k].title, error), "second open: " + error);
    CsvEvent event;
    while (reader.Next(event, error) == CsvRead::event) {
      const uint64_t end = uint64_t{event.time} + event.duration;
      if (event.start) {
        reading.sessions[k].push_back({event.time, event.duration});
        if (!reading.anyStart || event.time < reading.window.start) reading.window.start = event.time;
        reading.anyStart = true;
      }
      reading.window.end = std::max(reading.window.end, end);
    }
  }
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/fuzz-chart-XXXXXX";
  if (mkdtemp(pattern) == nullptr) Broken("mkdtemp");
  workDir = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  FigureSettings settings;
  settings.busyPeriod = data[0] == 255 ? 3600 : 1 + data[0];
  settings.chartWidth = 1 + data[1] % 32;
  if (data[2] % 16 != 0) settings.limits.fill(data[2] % 16);
  const uint8_t headed = data[3];
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);

  for (int k = 0; k < KindCount; ++k) unlink((workDir + "/" + std::string(Kinds[k].file)).c_str());
  for (int k = 0; k < KindCount && (!rest.empty() || k == 0); ++k) {
    const size_t nul = rest.find('\0');
    std::string file(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    if (headed & (1u << k)) {
      file = std::string(Kinds[k].title) + "\r\n" + std::string(CsvHeaderLine) + "\r\n" + file;
    }
    WriteWhole(workDir + "/" + std::string(Kinds[k].file), file);
  }

  CsvDirectory input;
  std::string error;
  if (!ReadCsvDirectory(workDir, input, error)) {
    Check(error.rfind(workDir, 0) == 0, "message does not name the directory: " + error);
    Check(error.find('\n') == std::string::npos, "message of more than one line: " + error);
    return 0;
  }
  ChartFigures figures;
  Check(ComputeFiguresOf(input, settings, figures, error), "second pass refused: " + error);

  const Reading reading = ReadBack(input);
  Check(figures.haveWindow == reading.anyStart, "window present");
  if (reading.anyStart) {
    Check(figures.window.start == reading.window.start, "window start");
    Check(figures.window.end == reading.window.end, "window end");
    Check(figures.busyPeriod == std::min(settings.busyPeriod, reading.window.seconds()),
          "busy period used");
  }
  for (int k = 0; k < KindCount; ++k) {
    Check(figures.kinds[k].sessions == reading.sessions[k].size(), "sessions of a kind");
  }
  if (reading.anyStart && reading.window.seconds() <= kModelledSeconds) {
    for (int k = 0; k < KindCount; ++k) {
      const std::string differences = DifferencesFromModel(
          reading.sessions[k], figures.window, figures.busyPeriod, settings.chartWidth,
          figures.kinds[k]);
      Check(differences.empty(), std::string(Kinds[k].name) + ":\n" + differences);
    }
  }

  const std::string text = FormatText(figures);
  Check(!text.empty() && text.back() == '\n', "text ends with a line end");
  const auto json = nlohmann::json::parse(FormatJson(figures));
  for (int k = 0; k < KindCount; ++k) {
    Check(json["kinds"][k]["sessions"].get<uint64_t>() == figures.kinds[k].sessions, "JSON sessions");
  }
  const std::string metrics = FormatMetrics(figures);
  Check(metrics.find('\r') == std::string::npos, "metrics with CR");
  const std::string page = FormatHtmlPage(figures);
  Check(page.find("</html>") != std::string::npos, "page is whole");
  return 0;
}

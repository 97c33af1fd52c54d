// loggen: writes a synthetic mail server log for testing and benchmarking
// maxusers. The same command always writes the same bytes, so a test or a
// benchmark can make its input again instead of storing it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "Calendar.h"
#include "DailyFiles.h"
#include "Options.h"
#include "OutputBuffer.h"
#include "Simulation.h"
#include "Summary.h"
#include "UnmatchedEnds.h"

namespace {

int Refuse(const std::string& message) {
  std::fprintf(stderr, "loggen: %s\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace loggen;
  const CommandLine line = ParseCommandLine(argc, argv);
  if (line.help) {
    std::fputs(UsageText, stdout);
    return 0;
  }
  if (!line.error.empty()) {
    Refuse(line.error);
    if (line.withUsage) std::fputs(UsageText, stderr);
    return 2;
  }
  const Options& options = line.options;
  int fd = 1;
  std::optional<DailyFiles> dailyFiles;
  if (options.rotateDaily) {
    fd = -1;  // each day's file comes with its first record
    dailyFiles.emplace(options.out);
  } else if (!options.out.empty()) {
    fd = ::open(options.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return Refuse("cannot open " + options.out + ": " + std::strerror(errno));
  }
  OutputBuffer out(fd);
  LogSummary summary;
  if (options.unmatchedEnds) {
    summary = WriteUnmatchedEnds(options, out);
  } else {
    Simulation simulation(options, out, dailyFiles ? &*dailyFiles : nullptr);
    simulation.Run();
    summary = simulation.Summarise();
  }
  if (dailyFiles) {
    // The last day is that of the last line, or of the last second
    // simulated: a quiet end of the log still has its day's file.
    const int64_t lastSecond = options.byTime ? options.until - 1 : options.start + summary.logSeconds;
    if (!dailyFiles->Finish(FloorDiv(lastSecond, 86400), out) && !dailyFiles->error.empty()) {
      return Refuse(dailyFiles->error);
    }
    fd = 1;  // the files are closed
  }
  if (out.failed) return Refuse(std::string("write failed: ") + std::strerror(out.error));
  if (options.stats) PrintSummary(stderr, summary);
  if (fd != 1 && ::close(fd) != 0) return Refuse(std::string("close failed: ") + std::strerror(errno));
  return 0;
}

// maxusers writes the CSV files of the example log, maxusers-chart reads
// them: the figures agree with the files and with the report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "ChartTestSupport.h"
#include "Kinds.h"

namespace {

TEST(ChartEndToEnd, ExampleLogThroughBothPrograms) {
  ScratchDir dir;
  const std::string log = std::string(MAXUSERS_SOURCE_DIR) + "/examples/sample.log";
  const RunResult maxusers = RunMaxusers({log, dir.path});
  ASSERT_EQ(maxusers.status, 0);
  const RunResult chart = RunChart({"--json", dir.path});
  ASSERT_EQ(chart.status, 0) << chart.err;
  EXPECT_EQ(chart.err, "");
  const auto json = nlohmann::json::parse(chart.out);

  // The window is the report's span.
  const uint64_t seconds = json["window"]["seconds"];
  EXPECT_NE(maxusers.out.find("Samples taken over " + std::to_string(seconds) + " seconds\r\n"),
            std::string::npos);
  for (int k = 0; k < KindCount; ++k) {
    SCOPED_TRACE(Kinds[k].name);
    // Sessions are the start lines; their durations add up to the mean.
    std::istringstream file(ReadFile(dir / std::string(Kinds[k].file)));
    std::string line;
    uint64_t starts = 0, durations = 0;
    while (std::getline(file, line)) {
      const size_t sign = line.find(",+1,");
      if (sign == std::string::npos) continue;
      ++starts;
      const size_t duration = line.rfind(',', sign - 1);
      durations += std::stoull(line.substr(duration + 1, sign - duration - 1));
    }
    const auto& kind = json["kinds"][k];
    EXPECT_EQ(kind["sessions"].get<uint64_t>(), starts);
    EXPECT_EQ(kind["mean_in_progress"].get<double>(),
              static_cast<double>(durations) / static_cast<double>(seconds));
    // The example is shorter than an hour: its busy hour is all of it.
    EXPECT_EQ(kind["busy_hour"]["arrivals"].get<uint64_t>(), starts);
    EXPECT_GE(kind["peak"]["sessions"].get<uint64_t>(), kind["percentiles"]["p99"].get<uint64_t>());
  }

  // The text a person reads, as the README shows it.
  const RunResult text = RunChart({"--limit", "smtp=8", dir.path});
  ASSERT_EQ(text.status, 0);
  EXPECT_EQ(text.out, ReadFile(std::string(MAXUSERS_SOURCE_DIR) + "/tests/chart/sample-text.txt"));
}

}  // namespace

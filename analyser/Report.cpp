#include "Report.h"

#include <cmath>
#include <string_view>

#include "Console.h"
#include "Conversions.h"
#include "EventLists.h"
#include "RealFormat.h"
#include "SessionKinds.h"

namespace {

constexpr const char* kCrLf = "\r\n";
constexpr unsigned kFieldWidth = 7;

constexpr std::string_view kLabels[SessionTypeCount] = {"", "MSA ", "POP ", "SMTP ",
                                                        "MAIL OUT "};

// The figures of one kind, each stored as a float as soon as it is computed.
struct Figures {
  float lambda;   // sessions arriving per second
  float oneonmu;  // mean service time in seconds
  float mean;     // mean number of sessions in progress
};

Figures FiguresOf(const SessionCounts& counts, float T) {
  Figures f;
  f.lambda = static_cast<float>(static_cast<double>(counts.count) / static_cast<double>(T));
  // Half a second is added: the log's times are cut to whole seconds.
  f.oneonmu = static_cast<float>(
      static_cast<double>(counts.intervalsum) / static_cast<double>(counts.count) + 0.5);
  f.mean = static_cast<float>(static_cast<double>(f.oneonmu) * static_cast<double>(f.lambda));
  return f;
}

void AppendBlock(std::string& out, SessionType st, float T) {
  const SessionCounts& counts = CountData[Index(st)];
  out += kLabels[Index(st)];
  if (counts.count == 0) {
    // The ignore kind has no label and its block is two empty lines.
    if (st != SessionType::ignore) out += "(no data)";
    out += kCrLf;
    out += kCrLf;
    return;
  }
  Figures f = FiguresOf(counts, T);
  WriteCard(out, counts.count);
  out += " samples  Arrival rate ";
  AppendRealField(out, f.lambda, kFieldWidth);
  out += "/sec  Mean service time ";
  AppendRealField(out, f.oneonmu, kFieldWidth);
  out += " sec";
  out += kCrLf;
  out += "    Mean traffic level ";
  AppendRealField(out, f.mean, kFieldWidth);
  out += "       Recommended max users: ";
  WriteCard(out, RecommendedMaxUsers(f.mean));
  out += kCrLf;
  out += kCrLf;
}

}  // namespace

void WriteCard(std::string& out, uint64_t N) {
  char digits[MaxDecimalDigits];
  out.append(digits, WriteDecimal(digits, N));
}

uint32_t RecommendedMaxUsers(float mean) {
  const double m = static_cast<double>(mean);
  const double value = ((std::sqrt(m) * 3.0) + m) + 2.0;
  if (!(value < 4294967296.0)) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

void AppendReport(std::string& out) {
  // One span for all kinds: from the earliest start to the latest end of any
  // ended session.
  uint32_t smallest = 0xFFFFFFFFu;
  uint32_t largest = 0;
  bool anySamples = false;
  for (const SessionCounts& counts : CountData) {
    if (counts.firsttime < smallest) smallest = counts.firsttime;
    if (counts.lasttime > largest) largest = counts.lasttime;
    if (counts.count != 0) anySamples = true;
  }
  const uint32_t time = anySamples ? largest - smallest : 0;
  // The log's times have one-second resolution: sessions that all lie within
  // one second are taken over one second.
  const float T = time == 0 ? 1.0f : static_cast<float>(time);

  // The report takes some 400 bytes: one allocation for all of it, not one
  // for each time the text outgrows its room.
  out.reserve(out.size() + 512);
  out += "Samples taken over ";
  WriteCard(out, time);
  out += " seconds";
  out += kCrLf;
  out += kCrLf;
  out += "SESSION STATISTICS";
  out += kCrLf;
  for (SessionType st : AllSessionTypes) AppendBlock(out, st, T);
}

void WriteReport() {
  std::string report;
  AppendReport(report);
  ConsoleWrite(report);
}

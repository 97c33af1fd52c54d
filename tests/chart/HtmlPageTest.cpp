// The page: self-contained, well-formed, rendered by headless Chromium, and
// a peak of one second still drawn in a long window: the drawn path itself
// goes through each column's minimum and maximum.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>

#include "SvgChart.h"

#include "ChartTestSupport.h"
#include "HtmlPage.h"

namespace {

// A month of POP sessions of 10 minutes every hour, and one burst of 6
// sessions of one second: 2,592,000 seconds drawn 800 columns wide.
void AMonthWithAOneSecondBurst(const std::string& dir) {
  std::vector<std::string> events;
  const uint64_t start = 1704067200;  // 2024-01-01 00:00:00
  for (uint64_t hour = 0; hour < 720; ++hour) {
    const uint64_t t = start + hour * 3600;
    events.push_back(std::to_string(t) + "," + std::to_string(hour) + ",600,+1");
    if (hour == 400) {
      for (int i = 0; i < 6; ++i) events.push_back(std::to_string(t + 1000) + ",9" + std::to_string(i) + ",1,+1");
    }
    events.push_back(std::to_string(t + 600) + "," + std::to_string(hour) + ",,-1");
  }
  WriteCsv(dir, kPop, events);
  WriteCsv(dir, kSmtp, {std::to_string(start + 5000) + ",1,7200,+1"});
}

TEST(HtmlPage, AOneSecondPeakSurvivesTheReduction) {
  ScratchDir dir;
  AMonthWithAOneSecondBurst(dir.path);
  const ChartFigures figures = FiguresOf(dir.path);
  const KindFigures& pop = figures.kinds[kPop];
  EXPECT_EQ(pop.peak, 6u);
  EXPECT_EQ(pop.peakSeconds, 1u);
  ASSERT_EQ(pop.columns.size(), 800u);
  uint64_t highest = 0;
  for (const ChartColumn& column : pop.columns) highest = std::max(highest, column.max);
  EXPECT_EQ(highest, 6u);
}

// The text of attribute `name` in the first element after `from` that has
// `marker` in it.
std::string Attribute(const std::string& svg, const std::string& marker, const std::string& name,
                      size_t from = 0) {
  const size_t at = svg.find(marker, from);
  if (at == std::string::npos) return {};
  const size_t open = svg.rfind('<', at);
  const size_t value = svg.find(name + "=\"", open) + name.size() + 2;
  return svg.substr(value, svg.find('"', value) - value);
}

// The heights a path passes through, in order: the y of "M x y" and of each
// "V y"; "H x" keeps the height.
std::vector<double> PathHeights(const std::string& d) {
  std::vector<double> heights;
  const char* p = d.c_str();
  while (*p != '\0') {
    const char command = *p++;
    char* end = nullptr;
    const double first = std::strtod(p, &end);
    p = end;
    if (command == 'M') {
      heights.push_back(std::strtod(p, &end));
      p = end;
    } else if (command == 'V') {
      heights.push_back(first);
    } else if (command != 'H') {
      break;  // Z: the end of the outline
    }
  }
  return heights;
}

TEST(HtmlPage, TheLineGoesThroughEachColumnsMinimumAndMaximum) {
  ChartFigures figures;
  figures.haveWindow = true;
  figures.window = {1000, 1010};
  figures.busyPeriod = figures.busyPeriodSetting = 10;
  KindFigures& kind = figures.kinds[kSmtp];
  kind.kind = kSmtp;
  kind.measured = true;
  kind.peak = 5;
  kind.recommended = 1;
  kind.busyStart = 1000;
  kind.busyEnd = 1010;
  kind.columns = {{2, 0, 5, 3}};
  const std::string svg = InProgressChart(figures, kind);
  // The outline of the area closes along the level 0; the peak's line is at 5.
  const std::vector<double> outline = PathHeights(Attribute(svg, "class=\"area\"", "d"));
  ASSERT_FALSE(outline.empty()) << svg;
  const double zero = outline.back();
  const double five = std::stod(Attribute(svg, "class=\"peak\"", "y1"));
  ASSERT_LT(five, zero);  // higher up
  auto at = [&](double level) { return zero + (five - zero) * level / 5; };
  const std::vector<double> line = PathHeights(Attribute(svg, "class=\"line\"", "d"));
  const std::vector<double> expected = {at(2), at(0), at(5), at(3)};
  ASSERT_EQ(line.size(), expected.size()) << Attribute(svg, "class=\"line\"", "d");
  for (size_t i = 0; i < line.size(); ++i) {
    EXPECT_NEAR(line[i], expected[i], 0.06) << "point " << i << " of " << Attribute(svg, "class=\"line\"", "d");
  }
}

// The month's burst of one second is the highest point of the drawn line.
TEST(HtmlPage, TheDrawnLineReachesAOneSecondPeak) {
  ScratchDir dir;
  AMonthWithAOneSecondBurst(dir.path);
  const std::string page = FormatHtmlPage(FiguresOf(dir.path));
  const size_t pop = page.find("<h2>POP</h2>");
  ASSERT_NE(pop, std::string::npos);
  const std::vector<double> line = PathHeights(Attribute(page, "class=\"line\"", "d", pop));
  ASSERT_GT(line.size(), 800u);
  const double peak = std::stod(Attribute(page, "class=\"peak\"", "y1", pop));
  EXPECT_NEAR(*std::min_element(line.begin(), line.end()), peak, 0.06);
}

TEST(HtmlPage, SelfContainedAndWellFormed) {
  ScratchDir dir, out;
  AMonthWithAOneSecondBurst(dir.path);
  const std::string page = out / "page.html";
  const RunResult run = RunChart({"--html", page, "--limit", "pop=1", dir.path});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = ReadFile(page);
  // Nothing to run and nothing to fetch.
  for (const char* fetch : {"<script", "src=", "href=", "url(", "@import", "<link"}) {
    EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
  }
  // Three pictures per kind with sessions over 31 days (time, days, hours),
  // each in the wide and the narrow layout; a note for the others.
  size_t pictures = 0, narrow = 0;
  for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) ++pictures;
  for (size_t at = html.find("<div class=\"chart narrow\">\n<svg"); at != std::string::npos;
       at = html.find("<div class=\"chart narrow\">\n<svg", at + 1)) {
    ++narrow;
  }
  EXPECT_EQ(pictures, 12u);
  EXPECT_EQ(narrow, 6u);
  EXPECT_NE(html.find("limit 1"), std::string::npos);
  EXPECT_NE(html.find("2024-01-01"), std::string::npos);

  if (!OnPath("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const RunResult lint = RunProgram("/bin/sh", {"-c", "xmllint --noout '" + page + "'"});
  EXPECT_EQ(lint.status, 0) << lint.err;
  EXPECT_EQ(lint.err, "");
}

TEST(HtmlPage, NamesWithMarkupCharactersAreEscaped) {
  // A log and a CSV directory whose names hold & and <: the page names
  // them as text and stays well formed.
  ScratchDir dir, out;
  const std::string log = dir / "a&b<c.log";
  WriteFile(log, LogLineAt(100, "S000001", "New client") + LogLineAt(700, "S000001", "End of session"));
  const std::string csv = dir / "d&e<f";
  ASSERT_EQ(mkdir(csv.c_str(), 0755), 0);
  ASSERT_EQ(RunMaxusers({log, csv}).status, 0);
  for (const std::string& operand : {log, csv}) {
    SCOPED_TRACE(operand);
    const std::string page = out / "page.html";
    const RunResult run = RunChart({"--html", page, operand});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = ReadFile(page);
    const std::string name = operand.substr(operand.rfind('/') + 1);
    std::string escaped;
    for (char c : name) escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
    EXPECT_EQ(html.find(name), std::string::npos) << html;
    EXPECT_NE(html.find(escaped), std::string::npos) << html;
    if (!OnPath("xmllint")) continue;
    const RunResult lint = RunProgram("/bin/sh", {"-c", "xmllint --noout '" + page + "'"});
    EXPECT_EQ(lint.status, 0) << lint.err;
  }
}

struct Box {
  double x, y, width, height;
  std::string cls;
};

// The pictures of a page, each as the rectangles of the classes asked for,
// read from the SVG's own coordinates, with the picture's viewBox first.
std::vector<std::vector<Box>> PictureBoxes(const std::string& html, const std::string& classes) {
  std::vector<std::vector<Box>> pictures;
  const std::regex viewBox("viewBox=\"0 0 ([0-9.]+) ([0-9.]+)\"");
  const std::regex rect("<rect x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" width=\"([0-9.]+)\" height=\"([0-9.]+)\" "
                        "class=\"(" + classes + ")\"");
  for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
    const std::string svg = html.substr(at, html.find("</svg>", at) - at);
    std::smatch size;
    EXPECT_TRUE(std::regex_search(svg, size, viewBox)) << "a picture without a viewBox";
    std::vector<Box> boxes = {{0, 0, std::stod(size[1]), std::stod(size[2]), "viewBox"}};
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator(); ++it) {
      boxes.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
    }
    pictures.push_back(boxes);
  }
  return pictures;
}

bool Overlap(const Box& a, const Box& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

TEST(HtmlPage, LabelsNeverOverlapAndCoincidingLinesAreDrawnOnce) {
  // A burst of 35 at 2000 over one session of two hours: the peak of 36
  // decides the recommendation; a limit of 37 lies one session above it,
  // one of 1000 far above everything.
  ScratchDir dir, out;
  std::vector<std::string> events = {"1000,99,7200,+1"};
  for (int i = 0; i < 35; ++i) events.push_back("2000," + std::to_string(i) + ",60,+1");
  WriteCsv(dir.path, kSmtp, events);
  WriteCsv(dir.path, kPop, {"1000,1,7200,+1", "1000,2,7200,+1"});
  for (const char* limit : {"smtp=37", "smtp=1000", "all=2"}) {
    SCOPED_TRACE(limit);
    const std::string page = out / "page.html";
    ASSERT_EQ(RunChart({"--html", page, "--limit", limit, dir.path}).status, 0);
    const std::string html = ReadFile(page);
    for (const std::vector<Box>& picture : PictureBoxes(html, "labelbox")) {
      const Box& view = picture.front();
      for (size_t i = 1; i < picture.size(); ++i) {
        const Box& a = picture[i];
        EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= view.width && a.y + a.height <= view.height)
            << "a label box outside its picture at " << a.x << "," << a.y;
        for (size_t j = i + 1; j < picture.size(); ++j) {
          EXPECT_FALSE(Overlap(a, picture[j])) << "label boxes at " << a.x << "," << a.y << " and "
                                               << picture[j].x << "," << picture[j].y;
        }
      }
    }
    // The peak and the recommendation at 36 are one line with both names.
    EXPECT_NE(html.find(">peak = recommended 36</text>"), std::string::npos);
    EXPECT_EQ(html.find(">peak 36</text>"), std::string::npos);
    EXPECT_EQ(html.find(">recommended 36</text>"), std::string::npos);
  }
  // A limit far above: the axis stays at the data, the limit is named at the top.
  const std::string page = out / "page.html";
  ASSERT_EQ(RunChart({"--html", page, "--limit", "smtp=1000", dir.path}).status, 0);
  const std::string html = ReadFile(page);
  EXPECT_NE(html.find(">limit 1000 (above the scale)</text>"), std::string::npos);
  EXPECT_EQ(html.find(">1000</text>"), std::string::npos) << "the value axis went up to the limit";
  // POP at 2 all through, limit 2: limit, peak and recommendation? The
  // recommendation is 2 + 3 * 1.41 + 2 = 8, so only limit and peak meet.
  ASSERT_EQ(RunChart({"--html", page, "--limit", "all=2", dir.path}).status, 0);
  EXPECT_NE(ReadFile(page).find(">limit = peak = mean 2</text>"), std::string::npos);
}

TEST(HtmlPage, TheBusyHourOfAMonthIsAtLeastFourUnitsWide) {
  ScratchDir dir, out;
  AMonthWithAOneSecondBurst(dir.path);
  const std::string page = out / "page.html";
  ASSERT_EQ(RunChart({"--html", page, dir.path}).status, 0);
  const std::vector<std::vector<Box>> pictures = PictureBoxes(ReadFile(page), "busy");
  size_t shaded = 0;
  for (const std::vector<Box>& picture : pictures) {
    for (size_t i = 1; i < picture.size(); ++i) {
      EXPECT_GE(picture[i].width, 4.0);
      ++shaded;
    }
  }
  EXPECT_GE(shaded, 2u);  // POP's and SMTP's
}

TEST(HtmlPage, RenderedByHeadlessChromium) {
  if (!OnPath("chromium")) GTEST_SKIP() << "chromium is not installed";
  ScratchDir dir, out;
  AMonthWithAOneSecondBurst(dir.path);
  const std::string page = out / "page.html";
  ASSERT_EQ(RunChart({"--html", page, dir.path}).status, 0);
  const std::string png = out / "page.png";
  std::vector<std::string> args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--user-data-dir=" + (out / "profile"),
                                   "--hide-scrollbars", "--window-size=1100,1600",
                                   "--screenshot=" + png, "file://" + page};
  // Chromium refuses to start as root with its sandbox.
  if (geteuid() == 0) args.insert(args.begin(), "--no-sandbox");
  std::string command = "chromium";
  for (const std::string& a : args) command += " '" + a + "'";
  const RunResult render = RunProgram("/bin/sh", {"-c", command});
  ASSERT_TRUE(FileExists(png)) << render.err;
  const std::string image = ReadFile(png);
  ASSERT_GT(image.size(), 24u);
  EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // The IHDR chunk gives the size of the window that was drawn.
  auto word = [&](size_t at) {
    return (uint32_t(uint8_t(image[at])) << 24) | (uint32_t(uint8_t(image[at + 1])) << 16) |
           (uint32_t(uint8_t(image[at + 2])) << 8) | uint32_t(uint8_t(image[at + 3]));
  };
  EXPECT_EQ(word(16), 1100u);
  EXPECT_EQ(word(20), 1600u);
  // A blank page compresses to almost nothing; charts do not.
  EXPECT_GT(image.size(), 40000u);
}

// A page of hand-made figures: SMTP measured, with a peak of 3 in a window
// of 100 s, the other kinds without sessions; each case adds its limit,
// verdict and refusals.
ChartFigures SmtpPage() {
  ChartFigures figures;
  figures.fromLogs = true;
  figures.files = {"Tovrin.log"};
  figures.haveWindow = true;
  figures.window = {1000, 1100};
  figures.busyPeriod = 100;
  figures.busyPeriodSetting = 3600;
  for (int k = 0; k < KindCount; ++k) figures.kinds[k].kind = k;
  KindFigures& smtp = figures.kinds[kSmtp];
  smtp.sessions = 40;
  smtp.measured = true;
  smtp.peak = 3;
  smtp.meanInProgress = 1.5;
  smtp.recommended = 7;
  smtp.busyStart = 1000;
  smtp.busyEnd = 1100;
  smtp.erlangB = {{7, 0.001, ErlangBasis::recommended}};
  smtp.columns = {{1, 0, 3, 2}};
  return figures;
}

// A listed day of the hand-made figures: its busy hour of the demand and
// the traffic carried in it.
DayFigures Day(uint64_t start, uint64_t peak, double demand, double carried, std::optional<uint64_t> refused) {
  DayFigures day;
  day.start = start;
  day.sessions = 20;
  day.peak = peak;
  day.peakFirstAt = day.busyStart = start + 1000;
  day.busyEnd = start + 1100;
  day.busyTraffic = demand;
  day.carriedTraffic = carried;
  day.refused = refused;
  return day;
}

// The text of the page's element that opens with `open`, tags removed.
std::string TextOf(const std::string& html, const std::string& open) {
  const size_t at = html.find(open);
  if (at == std::string::npos) return "(no " + open + ")";
  const std::string tag = open.substr(1, open.find_first_of(" >") - 1);
  const size_t end = html.find("</" + tag + ">", at);
  const std::string inner = html.substr(at, end - at);
  return std::regex_replace(inner, std::regex("<[^>]*>"), "");
}

// The top lines and the table say where the limit comes from; the lines
// drawn for it are named for it, in both layouts and on the day chart too.
TEST(HtmlPage, TheLimitGivenOrSeenAtTheTopInTheTableAndOnTheLines) {
  struct Case {
    const char* name;
    std::optional<uint64_t> given;
    std::optional<uint64_t> seen;  // with 9 refusals
    std::optional<VerdictState> state;
    const char* topLine;
    const char* limitCell;
    const char* lineLabel;  // the line at 3
  };
  const Case cases[] = {
      {"no limit", {}, {}, {},
       "SMTP: no limit given or seen in the log; 7 Max Users recommended, from the busy hour; no verdict.", "none given or seen",
       ">peak 3<"},
      {"a limit given and enough", 8, {}, VerdictState::enough,
       "SMTP: limit 8, given; 7 Max Users recommended, from the busy hour; enough.", "8, given: 0.50% turned away", ">peak 3<"},
      {"a limit given at the peak", 3, {}, VerdictState::raise,
       "SMTP: limit 3, given; 7 Max Users recommended, from the busy hour; too low: raise it.", "3, given: 0.50% turned away",
       ">limit = peak 3<"},
      {"a limit seen in the log", {}, 3, VerdictState::raise,
       "SMTP: limit 3, seen in the log; 7 Max Users recommended, from the busy hour; too low: raise it.",
       "3, seen in the log: 0.50% turned away", ">limit seen = peak 3<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChartFigures figures = SmtpPage();
    KindFigures& smtp = figures.kinds[kSmtp];
    smtp.limit = c.given;
    if (c.given) smtp.erlangB.push_back({*c.given, 0.005, ErlangBasis::limit});
    smtp.refusals = Refusals{};
    if (c.seen) {
      smtp.refusals->sessions = 9;
      smtp.refusals->limitSeen = c.seen;
      smtp.erlangB.push_back({*c.seen, 0.005, ErlangBasis::seenLimit});
      smtp.refusalColumns = {0};
    }
    if (c.state) {
      smtp.verdict = Verdict{c.given ? *c.given : *c.seen, c.given ? LimitBasis::given : LimitBasis::seen,
                             *c.state, "judged"};
    }
    smtp.days = {Day(0, 3, 1.5, 1.5, 9), Day(86400, 0, 0, 0, 0)};
    const std::string html = FormatHtmlPage(figures);
    // The line comes before anything else of the kind.
    const size_t top = html.find("<ul class=\"summary\">");
    ASSERT_NE(top, std::string::npos);
    EXPECT_LT(top, html.find("<table>"));
    EXPECT_NE(TextOf(html.substr(top), "<ul").find(c.topLine), std::string::npos) << TextOf(html.substr(top), "<ul");
    EXPECT_NE(html.find("<tr><td>limit</td><td>&#8211;</td><td>&#8211;</td><td>" + std::string(c.limitCell) + "</td>"),
              std::string::npos);
    EXPECT_EQ(html.find("given limit"), std::string::npos);
    size_t labels = 0;
    for (size_t at = html.find(c.lineLabel); at != std::string::npos; at = html.find(c.lineLabel, at + 1)) ++labels;
    EXPECT_EQ(labels, 2u) << "the time chart's line in the wide and the narrow layout";
    // The day chart draws the limit as a line, named as in the time chart.
    const std::string dayChart = DayChart(figures, smtp);
    EXPECT_EQ(dayChart.find("class=\"limit") != std::string::npos, c.given || c.seen);  // or "limitabove"
    if (c.seen) {
      EXPECT_NE(dayChart.find(">limit seen 3<"), std::string::npos);
    }
  }
}

// What only a log shows of refusals is named as such in a CSV directory's
// table, and outgoing mail, which no limit refuses, shows none.
TEST(HtmlPage, TheTableRowsOfRefusals) {
  ChartFigures figures = SmtpPage();
  figures.kinds[kSmtpout] = figures.kinds[kSmtp];
  figures.kinds[kSmtpout].kind = kSmtpout;
  KindFigures& smtp = figures.kinds[kSmtp];
  smtp.refusals = Refusals{};
  smtp.refusals->sessions = 9;
  smtp.refusals->busyHour = 4;
  smtp.refusals->refusedShare = 0.1;
  smtp.refusals->limitSeen = 3;
  std::string html = FormatHtmlPage(figures);
  EXPECT_NE(html.find("<tr><td>refused clients</td><td>&#8211;</td><td>&#8211;</td>"
                      "<td>9, 4 in the busy hour (10.00% of its arrivals)</td><td>none</td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr><td>limit seen in the log</td><td>&#8211;</td><td>&#8211;</td><td>3</td>"
                      "<td>none</td></tr>"),
            std::string::npos);
  figures.fromLogs = false;
  figures.kinds[kSmtp].refusals.reset();
  html = FormatHtmlPage(figures);
  EXPECT_NE(html.find("<tr><td>refused clients</td><td>&#8211;</td><td>&#8211;</td>"
                      "<td>not in CSV files</td><td>not in CSV files</td></tr>"),
            std::string::npos);
}

// Three files are named on the line; more are folded into a list that
// names the first and the last.
// The shares turned away under the table are Erlang B's on the traffic the
// recommendation is made on, and the note says which.
TEST(HtmlPage, TheNoteSaysWhereTheSharesTurnedAwayAreTaken) {
  struct Case {
    RecommendationBasis basis;
    const char* note;
  };
  const Case cases[] = {
      {RecommendationBasis::busyHour,
       "Turned away: the share of clients that so many Max Users would refuse (Erlang B) at the demand "
       "of the busy hour, the traffic the recommendation is made on. The recommendation is never below "
       "the observed peak."},
      {RecommendationBasis::highLoad,
       "Turned away: the share of clients that so many Max Users would refuse (Erlang B) at the high "
       "load, the traffic the recommendation is made on. The recommendation is never below the observed "
       "peak."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(BasisName(c.basis));
    ChartFigures figures = SmtpPage();
    KindFigures& smtp = figures.kinds[kSmtp];
    smtp.recommendationBasis = c.basis;
    if (c.basis == RecommendationBasis::highLoad) smtp.highLoad = HighLoad{2, 1.5, 1.5, 7};
    const std::string html = FormatHtmlPage(figures);
    EXPECT_NE(html.find("<p class=\"note\">" + std::string(c.note) + "</p>"), std::string::npos) << html;
  }
}

TEST(HtmlPage, MoreThanThreeFilesAreFolded) {
  ChartFigures figures = SmtpPage();
  figures.files = {"Tovrin.log.2.gz", "Tovrin.log.1", "Tovrin.log"};
  std::string html = FormatHtmlPage(figures);
  EXPECT_NE(html.find("<p class=\"source\">Read: Tovrin.log.2.gz, Tovrin.log.1, Tovrin.log; page made"),
            std::string::npos);
  EXPECT_EQ(html.find("<details"), std::string::npos);
  figures.files.insert(figures.files.begin(), "Tovrin.log.3.gz");
  html = FormatHtmlPage(figures);
  EXPECT_NE(html.find("<details class=\"source\"><summary>Read 4 logs: Tovrin.log.3.gz to Tovrin.log; page made"),
            std::string::npos);
  size_t items = 0;
  const size_t list = html.find("<details");
  for (size_t at = html.find("<li>", list); at < html.find("</details>"); at = html.find("<li>", at + 1)) ++items;
  EXPECT_EQ(items, 4u);
}

// The narrow layout is drawn to be seen at about its own size on a phone:
// some 360 units wide whatever its labels, which stay inside the plot.
TEST(HtmlPage, TheNarrowLayoutKeepsItsWidth) {
  ChartFigures figures = SmtpPage();
  KindFigures& smtp = figures.kinds[kSmtp];
  smtp.limit = 1000;  // far above: named at the top, "limit 1000 (above the scale)"
  smtp.days = {Day(0, 3, 1.5, 1.5, {}), Day(86400, 1, 0.1, 0.1, {})};
  for (const std::string& svg : {InProgressChart(figures, smtp, kNarrowChart), DayChart(figures, smtp, kNarrowChart),
                                 HourOfDayChart(figures, smtp, kNarrowChart)}) {
    std::smatch size;
    ASSERT_TRUE(std::regex_search(svg, size, std::regex("viewBox=\"0 0 ([0-9.]+) ")));
    EXPECT_EQ(std::stod(size[1]), kNarrowChart.left + kNarrowChart.plotWidth + kNarrowChart.right);
  }
  EXPECT_NE(InProgressChart(figures, smtp, kNarrowChart).find(">limit 1000 (above the scale)<"), std::string::npos);
  // Over a month whose last weekly tick falls near the plot's right edge, no
  // tick's label leaves the picture, as wide as its box would be.
  figures.window = {1796083200 - 30 * 86400, 1796083200 - 3600};  // 2026-11-01 to 2026-11-30 23:00
  smtp.busyStart = figures.window.start;
  smtp.busyEnd = smtp.busyStart + 3600;
  const std::string month = InProgressChart(figures, smtp, kNarrowChart);
  const std::regex tick("<text x=\"([-0-9.]+)\" y=\"[-0-9.]+\" text-anchor=\"middle\" class=\"tick\">([^<]*)<");
  size_t ticks = 0;
  for (auto it = std::sregex_iterator(month.begin(), month.end(), tick); it != std::sregex_iterator(); ++it) {
    const double half = LabelBoxWidth((*it)[2].length()) / 2;
    EXPECT_GE(std::stod((*it)[1]) - half, 0.0) << (*it)[2];
    EXPECT_LE(std::stod((*it)[1]) + half, 360.0) << (*it)[2];
    ++ticks;
  }
  EXPECT_GE(ticks, 4u);
  // The wide layout makes room on the right for the same label.
  std::smatch wide;
  const std::string svg = InProgressChart(figures, smtp, kWideChart);
  ASSERT_TRUE(std::regex_search(svg, wide, std::regex("viewBox=\"0 0 ([0-9.]+) ")));
  EXPECT_GT(std::stod(wide[1]), kWideChart.left + kWideChart.plotWidth);
}

// From a log whose limit refused clients, the demand is drawn over the
// carried sessions, the days' demand and carried bars side by side, and
// the table gives both with the holding time and the basis.
TEST(HtmlPage, TheDemandOverTheCarriedSessions) {
  for (const bool differs : {true, false}) {
    SCOPED_TRACE(differs ? "a demand of its own" : "the demand is what was carried");
    ChartFigures figures = SmtpPage();
    KindFigures& smtp = figures.kinds[kSmtp];
    smtp.busyTraffic = 2.5;
    smtp.busyCarriedTraffic = differs ? 1.5 : 2.5;
    smtp.recommendationTraffic = 2.5;
    smtp.refusals = Refusals{};
    if (differs) {
      smtp.refusals->sessions = 9;
      smtp.refusals->holdingSeconds = 431;
      smtp.demandDiffers = true;
      smtp.demandColumns = {{1, 0, 9, 4}};  // above the peak and the recommendation
    }
    smtp.days = {Day(0, 3, 2.0, differs ? 1.0 : 2.0, 9), Day(86400, 2, 1.0, 1.0, 0)};
    const std::string html = FormatHtmlPage(figures);
    EXPECT_NE(html.find("<tr><td>busy-hour demand</td><td>&#8211;</td><td>&#8211;</td><td>2.500 Erlangs</td>"),
              std::string::npos);
    EXPECT_NE(html.find(std::string("<tr><td>busy-hour carried traffic</td><td>&#8211;</td><td>&#8211;</td><td>") +
                        (differs ? "1.500" : "2.500") + " Erlangs</td>"),
              std::string::npos);
    EXPECT_NE(html.find(differs ? "<td>431 s, the mean admitted session, for each of 9 refused clients</td>"
                                : "<td>none: no refusal, the demand is what was carried</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<tr><td>recommendation from</td><td>&#8211;</td><td>&#8211;</td>"
                        "<td>the busy hour, 2.500 Erlangs</td>"),
              std::string::npos);

    for (const ChartLayout& layout : {kWideChart, kNarrowChart}) {
      const std::string svg = InProgressChart(figures, smtp, layout);
      const std::string demand = Attribute(svg, "class=\"demand\"", "d");
      EXPECT_EQ(!demand.empty(), differs);
      if (differs) {
        // Its highest point lies within the plot, above the carried peak.
        const std::vector<double> heights = PathHeights(demand);
        const double highest = *std::min_element(heights.begin(), heights.end());
        EXPECT_GE(highest, 30.0);
        EXPECT_LT(highest, std::stod(Attribute(svg, "class=\"peak\"", "y1")));
      }
      // A bar per day for the demand, and beside it one for the carried
      // traffic: half as high on the first day.
      const std::string days = DayChart(figures, smtp, layout);
      const std::vector<std::vector<Box>> bars = PictureBoxes(days, "daybar|daybar part|carriedbar");
      ASSERT_EQ(bars.size(), 1u);
      ASSERT_EQ(bars[0].size(), differs ? 5u : 3u);
      if (differs) {
        EXPECT_EQ(bars[0][2].cls, "carriedbar");
        EXPECT_NEAR(bars[0][2].height * 2, bars[0][1].height, 0.2);
        EXPECT_NEAR(bars[0][2].x, bars[0][1].x + bars[0][1].width, 0.1) << "side by side";
      }
    }
  }
}

}  // namespace

/*
 * Turns the arguments into ChartOptions or an exit status. CLI11 gathers the texts; the code after
 * app.parse reads the numbers, checks which options go together, settles the operand mode and last
 * compares the output names with the inputs. The first fault ends the reading through Fault, so
 * options may then be partly filled and must not be used. The order matters, since later checks
 * rely on fields that earlier ones have set.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cstdio>

#include "CsvDirectory.h"
#include "Conversions.h"
#include "LiveServer.h"
#include "OutputNames.h"
#include "RunTime.h"

#ifndef MAXUSERS_VERSION
// Must be a string literal, because --version joins it to the program's name by literal
// concatenation.
#define MAXUSERS_VERSION "unknown"
#endif

namespace {

// The message in ApplyLimits spells this bound out, as the messages for --busy-period and
// --longest-session do with kMaxSeconds; change the number and the text together.
constexpr uint64_t kMaxLimit = 1000000;
constexpr uint64_t kMaxSeconds = 4294967295u;  // --busy-period, --longest-session
constexpr uint64_t kMaxTrendWeeks = 520;         // ten years
constexpr uint64_t kMaxHistoryWait = 86400;

// The names --limit takes for each kind, in the order of Kinds: the short
// name and the names the outputs show (title, file), compared without case
// and with a blank or underscore read as a hyphen.
constexpr std::array<std::array<std::string_view, 3>, KindCount> kKindNames = {{
    {"msa", "submission", "message-submission"},
    {"pop", "pop", "pop"},
    {"smtp", "smtp", "smtp"},
    {"smtpout", "mail-out", "mail-out"},
}};

// Only ASCII letters are lowered, by arithmetic, so the result does not depend on the locale:
// "Mail_Out" and "MAIL OUT" both become "mail-out".
std::string Folded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '_') c = '-';
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Index into Kinds, KindCount for "all", or -1.
int KindOfName(std::string_view name) {
  const std::string folded = Folded(name);
  // KindCount is one past the last index, so a caller must sort it out before indexing an array
  // with the result, as ApplyPerKind does.
  if (folded == "all") return KindCount;
  for (int k = 0; k < KindCount; ++k) {
    // A kind with fewer than three names repeats one in the table. An entry left empty would equal
    // the empty name in "=5" and let that text pass as this kind.
    for (std::string_view known : kKindNames[k]) {
      if (folded == known) return k;
    }
  }
  return -1;
}

// After the options: --help begins with the usage line.
constexpr const char* kDescription =
    "Reads a mail server's logs (plain or gzip, or - for standard input), as one\n"
    "period in the order of their first sessions, or the CSV directory that\n"
    "`maxusers LOG CSVDIR` writes, and shows, per kind of session, the peak of\n"
    "sessions in progress and when it came, the busy hour of the window and of\n"
    "each day, the high load of the busiest days, the one Max Users they need\n"
    "(never below the peak), the share of clients that a limit would turn away\n"
    "(Erlang B) and a verdict on the limit, with the profile of the day. From\n"
    "logs also: how sessions ended, the clients the limit turned away, the\n"
    "limit seen in the log, and the demand behind a full server (each refused\n"
    "client counted for the mean admitted session), on which the busy hours and\n"
    "the recommendation are taken. With --follow, the newest log is followed as\n"
    "it grows, through its rotations, and what is happening now is served over\n"
    "HTTP (/metrics, /, /json) or written to the metrics file.\n\n"
    "With --history, each whole day of the logs is stored in the SQLite file\n"
    "FILE (created when missing; a day stored again replaces a row that covers\n"
    "no more of it), and with --follow each day as it settles; --trend then\n"
    "shows per kind the weekly high load of the last N ISO weeks, the growth per\n"
    "week and the week in which the limit will be reached. Without logs, the\n"
    "outputs show the trend alone.\n\n"
    "No output (the history too) may name a LOG, an input file of CSVDIR\n"
    "(LOGx.CSV, LOGx.BAK) or another output. A regular FILE is replaced whole,\n"
    "by rename, keeping its mode and owner; a device or FIFO is written in\n"
    "place, after standard output. A FIFO as the only LOG waits for its writer,\n"
    "as cat does; --follow takes regular files only.\n"
    "See maxusers-chart(1) for what each figure means.";

// Returns the status so that a caller can write return Fault(...); where the result is an
// optional, that makes it hold 2, which ends the run.
int Fault(const std::string& message) {
  std::fprintf(stderr, "maxusers-chart: %s\nTry 'maxusers-chart --help' for more information.\n",
               message.c_str());
  return 2;
}

// The options of --follow, and the ones it cannot go with.
std::optional<int> ReadFollowOptions(const CLI::App& app, const std::string& listen,
                                     const std::string& every, const std::string& days,
                                     ChartOptions& options) {
  // Options that need --follow are refused without it, not ignored. The count tells whether one
  // was given, so even --every 15, which repeats the default, is noticed.
  if (!options.follow) {
    for (const char* name : {"--listen", "--every", "--days"}) {
      if (app.count(name) > 0) return Fault(std::string(name) + " needs --follow");
    }
    return std::nullopt;
  }
  if (options.json) return Fault("--follow serves its JSON at /json: --json cannot go with it");
  if (!options.htmlFile.empty()) return Fault("--follow serves its page at /: --html cannot go with it");
  // A name that stat cannot find passes this loop; it goes on to ClassifyOperands with the others.
  // The hyphen is tested before stat, which would look for a file of that name.
  for (const std::string& operand : options.operands) {
    struct stat status;
    if (operand == "-") return Fault("--follow needs log files: '-' (standard input) cannot be followed");
    if (stat(operand.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      return Fault(operand + ": --follow follows logs, not a CSV directory");
    }
  }
  std::string error;
  // Going by the count and not by the text sends an empty --listen value to the address parser
  // instead of treating it as not given.
  if (app.count("--listen") > 0) {
    if (!ParseListenAddress(listen, options.listenHost, options.listenPort, error)) return Fault(error);
    options.listen = true;
  }
  // With neither a listener nor a metrics file the figures would have nowhere to go. This has to
  // come after options.listen is set above.
  if (!options.listen && options.metricsFile.empty()) {
    return Fault("--follow needs --listen ADDR:PORT or --metrics FILE");
  }
  // Parsed only when given: otherwise the text is empty and the default in ChartOptions stands.
  // ParsePlainDecimal is handed just the upper bound, so zero needs its own test, here and for
  // --days.
  if (app.count("--every") > 0 &&
      (!ParsePlainDecimal(every, 86400, options.everySeconds) || options.everySeconds == 0)) {
    return Fault("--every " + every + ": expected a whole number of seconds from 1 to 86400");
  }
  if (app.count("--days") > 0 &&
      (!ParsePlainDecimal(days, 3660, options.daysKept) || options.daysKept == 0)) {
    return Fault("--days " + days + ": expected a whole number of days from 1 to 3660");
  }
  return std::nullopt;
}

}  // namespace

namespace {

// "KIND=N" texts (or a bare N where `bare` is allowed, meaning all=N) in
// order: a kind's own last value wins over the last all=N. False for a text
// not of that form or a value outside 1..most.
bool ApplyPerKind(const std::vector<std::string>& texts, uint64_t most, bool bare,
                  std::array<std::optional<uint64_t>, KindCount>& values) {
  // Kept apart from the all=N value so that the order between the two does not matter: pop=5 with
  // all=9 gives pop 5 and the other kinds 9, whichever comes first, while pop=5 then pop=7 gives
  // 7.
  std::array<std::optional<uint64_t>, KindCount> own;
  std::optional<uint64_t> all;
  for (const std::string& text : texts) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos && !bare) return false;
    // The text is split at its first equals sign, so pop=5=6 leaves "5=6" as the number, which is
    // not plain decimal and is refused.
    const std::string_view number =
        equals == std::string::npos ? std::string_view(text) : std::string_view(text).substr(equals + 1);
    uint64_t value = 0;
    if (!ParsePlainDecimal(number, most, value) || value < 1) return false;
    // A bare number is filed under KindCount, just as all=N is. Any other name must be known, or
    // the whole call fails.
    const int index = equals == std::string::npos ? KindCount : KindOfName(text.substr(0, equals));
    if (index < 0) return false;
    if (index == KindCount) all = value; else own[index] = value;
  }
  // Written only after every text has passed, so a false result leaves the caller's values as they
  // were. A kind with neither its own value nor all=N becomes empty.
  for (int k = 0; k < KindCount; ++k) values[k] = own[k] ? own[k] : all;
  return true;
}

}  // namespace

bool ApplyLimits(const std::vector<std::string>& texts,
                 std::array<std::optional<uint64_t>, KindCount>& limits, std::string& error) {
  // Each text is first tried alone, with its result thrown away, only so that the message can name
  // the one at fault.
  for (const std::string& text : texts) {
    std::array<std::optional<uint64_t>, KindCount> unused;
    if (!ApplyPerKind({text}, kMaxLimit, false, unused)) {
      error = "--limit " + text +
              ": expected KIND=N, KIND one of msa (submission), pop, smtp, smtpout (mail-out), "
              "all and N from 1 to 1000000";
      return false;
    }
  }
  // Applies the whole list in one call, since a kind's own value can only be weighed against all=N
  // when both are seen together. It cannot fail here, as each text has passed alone.
  return ApplyPerKind(texts, kMaxLimit, false, limits);
}

bool ApplyLongestSessions(const std::vector<std::string>& texts,
                          std::array<uint64_t, KindCount>& longest, std::string& error) {
  for (const std::string& text : texts) {
    std::array<std::optional<uint64_t>, KindCount> unused;
    if (!ApplyPerKind({text}, kMaxSeconds, true, unused)) {
      error = "--longest-session " + text +
              ": expected [KIND=]S, KIND one of msa (submission), pop, smtp, smtpout (mail-out), "
              "all and S a whole number of seconds from 1 to 4294967295";
      return false;
    }
  }
  std::array<std::optional<uint64_t>, KindCount> given;
  // The result needs no check: the loop above has returned for any text that would make this call
  // fail.
  ApplyPerKind(texts, kMaxSeconds, true, given);
  // A kind that got neither its own S nor an all value takes its default, so each entry is set
  // whatever the array held before.
  for (int k = 0; k < KindCount; ++k) longest[k] = given[k] ? *given[k] : kDefaultLongestSessions[k];
  return true;
}

std::optional<int> ParseCommandLine(int argc, const char* const* argv, ChartOptions& options) {
  // The options are bound by reference to locals and to fields of options, which app.parse fills.
  // Numbers are bound as strings, so that ParsePlainDecimal decides what counts as a number and
  // not CLI11's own conversion, which accepts more forms.
  CLI::App app("", "maxusers-chart");
  std::vector<std::string> limits;
  std::string busyPeriod;
  app.add_option("--limit", limits,
                 "the server's current Max Users for a kind (msa or submission,\n"
                 "pop, smtp, smtpout or mail-out, in any case; all=N for every\n"
                 "kind); repeatable")
      ->type_name("KIND=N")
      // One KIND=N per --limit: without this, CLI11 would take the
      // directory after a repeated --limit as one more value.
      ->allow_extra_args(false)
      ->take_all();
  // As with GNU getopt, the last of a repeated option counts.
  app.add_option("--busy-period", busyPeriod, "length of the busy hour in seconds (default 3600)")
      ->type_name("S")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::vector<std::string> longestSessions;
  // Takes one value per option, as --limit does: in --longest-session 60 mail.log, the log stays
  // an operand. The values are kept as a list because later ones may be for other kinds.
  app.add_option("--longest-session", longestSessions,
                 "pairings longer than S seconds are not sessions (default 3600\n"
                 "for smtpout, 86400 for the others; KIND=S for one kind, a bare\n"
                 "S for all); repeatable")
      ->type_name("[KIND=]S")
      ->allow_extra_args(false)
      ->take_all();
  // Without disable_flag_override, CLI11 would accept --json=false and switch the flag off; with
  // it, that is a fault. The other flags do the same.
  app.add_flag("--json", options.json, "print the figures as JSON instead of text")
      ->disable_flag_override();
  app.add_option("--html", options.htmlFile,
                 "also write the page with the charts to FILE (- for standard\n"
                 "output, in place of the text)")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--metrics", options.metricsFile,
                 "also write the figures in the Prometheus text format to FILE\n"
                 "(- for standard output, in place of the text)")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::string listen, every, days;
  app.add_flag("--follow", options.follow,
               "read the logs, then follow the newest one as it grows, and serve\n"
               "its figures (--listen) or write them (--metrics) until ended")
      ->disable_flag_override();
  app.add_option("--listen", listen,
                 "with --follow: serve /metrics, / and /json over HTTP at\n"
                 "ADDR:PORT (127.0.0.1:9469, [::1]:9469; PORT alone: the\n"
                 "loopback address; port 0: a free one)")
      ->type_name("ADDR:PORT")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--every", every, "with --follow: write the metrics file every S seconds (default 15)")
      ->type_name("S")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--days", days, "with --follow: keep the figures of the last N settled days (default 31)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--history", options.historyFile,
                 "store each whole day of the logs in the SQLite database FILE\n"
                 "(created when missing), before any output is written; with\n"
                 "--follow, each day as it settles")
      ->type_name("FILE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--trend", options.trend,
               "with --history: show the trend of the stored days (logs then\n"
               "optional)")
      ->disable_flag_override();
  std::string weeks;
  app.add_option("--weeks", weeks, "with --trend: the last N ISO weeks (default 12)")
      ->type_name("N")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  std::string historyWait;
  app.add_option("--history-wait", historyWait,
                 "wait up to S seconds for another run storing into the history\n"
                 "(default 10)")
      ->type_name("S")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // Not marked as required, because --trend may run without logs; the check for an empty list
  // comes after parsing, when options.trend is known.
  app.add_option("LOG", options.operands,
                 "logs (plain or gzip; - for standard input), or one directory\n"
                 "with LOGM.CSV, LOGP.CSV, LOGS.CSV, LOGO.CSV; none with --trend");
  app.set_version_flag("--version", "maxusers-chart " MAXUSERS_VERSION);
  app.footer(kDescription);
  // CLI11 reports help and version requests by throwing as well, and those types derive from
  // ParseError. They must be caught before it, or --help would end as a fault with status 2;
  // app.exit prints their text and returns 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // CLI11 has an exit code of its own for each fault; ours is 2 for all.
    return Fault(e.what());
  }
  std::string error;
  if (!ApplyLimits(limits, options.settings.limits, error)) return Fault(error);
  if (!ApplyLongestSessions(longestSessions, options.settings.longestSession, error)) return Fault(error);
  if (app.count("--busy-period") > 0 &&
      (!ParsePlainDecimal(busyPeriod, kMaxSeconds, options.settings.busyPeriod) ||
       options.settings.busyPeriod == 0)) {
    return Fault("--busy-period " + busyPeriod + ": expected a whole number of seconds from 1 to 4294967295");
  }
  // An empty name in ChartOptions means that the output is not wanted, so an empty --html value
  // would be dropped without a word. The count tells it from an option not given; --metrics and
  // --history are checked likewise.
  if (app.count("--html") > 0 && options.htmlFile.empty()) return Fault("--html needs a file name");
  if (app.count("--metrics") > 0 && options.metricsFile.empty()) {
    return Fault("--metrics needs a file name");
  }
  if (app.count("--history") > 0 && options.historyFile.empty()) return Fault("--history needs a file name");
  // The hyphen stands for standard output with --html and --metrics, but a SQLite database needs a
  // real file.
  if (options.historyFile == "-") return Fault("--history needs a file, not standard input or output");
  if (options.trend && options.historyFile.empty()) return Fault("--trend needs --history FILE");
  if (options.trend && options.follow) {
    return Fault("--trend cannot go with --follow, which stores each settled day: show the trend in a run of its own");
  }
  if (app.count("--weeks") > 0) {
    if (!options.trend) return Fault("--weeks needs --trend");
    if (!ParsePlainDecimal(weeks, kMaxTrendWeeks, options.weeks) || options.weeks == 0) {
      return Fault("--weeks " + weeks + ": expected a whole number of weeks from 1 to " +
                   std::to_string(kMaxTrendWeeks));
    }
  }
  // Zero is a valid value here, meaning no wait, so the test against zero that the other numbers
  // have is left out on purpose.
  if (app.count("--history-wait") > 0) {
    if (options.historyFile.empty()) return Fault("--history-wait needs --history FILE");
    if (!ParsePlainDecimal(historyWait, kMaxHistoryWait, options.historyWait)) {
      return Fault("--history-wait " + historyWait + ": expected a whole number of seconds from 0 to " +
                   std::to_string(kMaxHistoryWait));
    }
  }
  // The mode starts as logs, and ClassifyOperands is not called for an empty list, so it is set
  // here. As --trend and --follow were refused together above, a run with --follow has at least
  // one operand from here on.
  if (options.operands.empty()) {
    if (!options.trend) return Fault("LOG is required");
    options.mode = OperandMode::none;
  }
  for (const std::string& operand : options.operands) {
    if (operand.empty()) return Fault("an operand is empty");
  }
  // Holds a value only on a fault. It runs before ClassifyOperands, so that a hyphen or a
  // directory given with --follow gets the message about --follow.
  if (std::optional<int> status = ReadFollowOptions(app, listen, every, days, options)) return status;
  // A time past year 9999 has no date the outputs can show.
  if (!RunTimeWithinRange(error)) return Fault(error);
  // Settles options.mode, on which the CSV directory checks and the list of inputs below depend.
  if (!options.operands.empty() && !ClassifyOperands(options.operands, options.mode, error)) {
    return Fault(error);
  }
  if (options.mode == OperandMode::csvDirectory) options.csvDir = options.operands[0];
  // A CSV directory knows no refusals: its carried traffic would be stored
  // in the place of a day's demand.
  if (options.mode == OperandMode::csvDirectory && !options.historyFile.empty()) {
    return Fault("--history stores the days of logs, not of a CSV directory (" + options.csvDir +
                 "), which cannot tell the demand behind the refused clients");
  }
  // No output may name an input: the CSV files and their backups, or a log.
  std::vector<OutputName> outputs;
  if (!options.htmlFile.empty()) outputs.push_back({"--html", options.htmlFile});
  if (!options.metricsFile.empty()) outputs.push_back({"--metrics", options.metricsFile});
  if (!options.historyFile.empty()) outputs.push_back({"--history", options.historyFile});
  // For a CSV directory the names to protect are those of the files in it, not its own. Without
  // operands the list is empty, which leaves only the outputs to clash with one another.
  const std::vector<std::string> inputs = options.mode == OperandMode::csvDirectory
                                              ? CsvDirectoryFileNames(options.csvDir)
                                              : options.operands;
  if (const std::optional<std::string> clash = FindNameClash(inputs, outputs)) return Fault(*clash);
  return std::nullopt;
}

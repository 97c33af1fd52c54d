/*
 * Turns the program's arguments into a CommandLine. The loop in ParseCommandLine splits each
 * argument into a name and a value and hands the value to a small parser, which must use up the
 * whole text or fail. Plain numbers and sizes report failure as false and leave the wording to the
 * caller, while rate, growth and limit return the message themselves, empty for success. Rules
 * that join several options wait until the loop is over, so options may come in any order. The
 * first problem found ends the parsing with its message in `error`.
 */
#include "Options.h"

#include <charconv>
#include <string_view>

#include "Calendar.h"

namespace loggen {

namespace {

// The default start lies ten minutes before a new year, so that even a small
// log crosses midnight and the turn of the year.
constexpr std::string_view kDefaultStart = "2023-12-31 23:50:00";

// Plain decimal digits only: from_chars takes no leading space or plus sign, and no minus sign for
// an unsigned type.
bool ParseNumber(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: `ec` catches a number past 64 bits, and the end test catches trailing
  // text, as in "12x", where from_chars succeeds after "12". In that second case `value` has
  // already been changed, so callers must not use it after false.
  return ec == std::errc() && end == text.data() + text.size();
}

// Bytes, with K, M or G for powers of 1024.
bool ParseSize(std::string_view text, uint64_t& bytes) {
  uint64_t unit = 1;
  // back() must not be called on an empty view; empty text falls through to ParseNumber, which
  // refuses it.
  if (!text.empty()) {
    switch (text.back()) {
      case 'K': case 'k': unit = 1ULL << 10; break;
      case 'M': case 'm': unit = 1ULL << 20; break;
      case 'G': case 'g': unit = 1ULL << 30; break;
      default: break;
    }
    // A unit of 1 means that no suffix was found. A lone "K" becomes empty here and is refused
    // below.
    if (unit != 1) text.remove_suffix(1);
  }
  uint64_t count = 0;
  // Dividing the maximum by the unit tests for overflow before the product is formed. With G the
  // largest count is 2^34 - 1, so "17179869183G" passes and "17179869184G" is refused.
  if (!ParseNumber(text, count) || count > UINT64_MAX / unit) return false;
  bytes = count * unit;
  return true;
}

// A decimal with up to three decimals ("5", "0.5", "120.25"): its whole
// part and its thousandths; false when it is not one.
bool ParseThousandths(std::string_view text, uint64_t& whole, uint64_t& fraction) {
  const size_t dot = text.find('.');
  whole = 0;
  fraction = 0;
  // Without a dot, `dot` is npos and substr gives the whole text.
  const std::string_view wholeText = text.substr(0, dot);
  // An empty whole part is let through here for the sake of ".5", which leaves `whole` at 0.
  if (!wholeText.empty() && !ParseNumber(wholeText, whole)) return false;
  if (dot != std::string_view::npos) {
    const std::string_view fractionText = text.substr(dot + 1);
    // A dot needs one to three digits after it, so "5." and "0.0001" are both refused.
    if (fractionText.empty() || fractionText.size() > 3 || !ParseNumber(fractionText, fraction)) {
      return false;
    }
    // Scales the digits to thousandths by their count, leading zeros included: "25" becomes 250,
    // "05" is read as 5 and becomes 50, and "125" stays as it is.
    for (size_t i = fractionText.size(); i < 3; ++i) fraction *= 10;
    return true;
  }
  // With no dot, the only case left to refuse is empty text.
  return !wholeText.empty();
}

// Lines per second, as thousandths; the message of what is wrong, or empty.
std::string ParseRate(std::string_view text, uint64_t& milli) {
  uint64_t whole = 0, fraction = 0;
  if (!ParseThousandths(text, whole, fraction)) return "bad --rate value";
  // Tested before the multiplication, so that whole * 1000 cannot overflow. The fraction is not
  // looked at, so 1000000.999 still passes.
  if (whole > 1000000) return "--rate too large";
  milli = whole * 1000 + fraction;
  // "0" and "0.000" end here. RecordWriter divides by rateMilli, so a zero must not get through.
  if (milli == 0) return "--rate must be above 0";
  return "";
}

// Percent a week from 0 to MaxGrowthPercent; the message of what is wrong,
// or empty.
std::string ParseGrowth(std::string_view text, double& percent) {
  uint64_t whole = 0, fraction = 0;
  const uint64_t most = static_cast<uint64_t>(MaxGrowthPercent);
  // The bound is inclusive to the thousandth: 100 and 100.000 pass, 100.001 does not.
  if (!ParseThousandths(text, whole, fraction) || whole > most || (whole == most && fraction > 0)) {
    return "bad --growth value, want PERCENT from 0 to 100 with at most three decimals";
  }
  percent = static_cast<double>(whole) + static_cast<double>(fraction) / 1000.0;
  return "";
}

// "KIND=N" of --limit into `limits`; the message of what is wrong, or empty.
std::string ParseLimit(std::string_view text, uint32_t (&limits)[KindCount]) {
  // A kind left out of this table cannot be limited: its entry in `limits` stays 0, which means no
  // limit.
  static constexpr struct {
    std::string_view name;
    Kind kind;
  } kLimitedKinds[] = {{"msa", Submission}, {"pop", Pop}, {"smtp", Smtp}};
  const size_t eq = text.find('=');
  // Without "=" the name is the whole text, so "pop" alone still finds its kind and gets the
  // message about KIND=N, not the one about an unknown kind.
  const std::string_view name = text.substr(0, eq);
  for (const auto& limited : kLimitedKinds) {
    if (name != limited.name) continue;
    uint64_t count = 0;
    if (eq == std::string_view::npos || !ParseNumber(text.substr(eq + 1), count) || count == 0 ||
        count > MaxLimit) {
      return "bad --limit value, want KIND=N with N from 1 to " + std::to_string(MaxLimit);
    }
    // Zero can stand for "not given yet" because a count of 0 has been refused above.
    if (limits[limited.kind] != 0) return "--limit " + std::string(name) + " given twice";
    limits[limited.kind] = static_cast<uint32_t>(count);
    return "";
  }
  return "bad --limit kind, want msa, pop or smtp";
}

}  // namespace

// Defaults and bounds are spelled out here as text, so a change to kDefaultStart, MaxGrowthPercent
// or the initial values in Options must be made here too.
const char* const UsageText =
    "usage: loggen [options]\n"
    "Writes a synthetic mail server log (deterministic for a given seed).\n"
    "\n"
    "  --seed N            random seed (default 1)\n"
    "  --size BYTES        stop at the first line end at or after BYTES;\n"
    "                      suffixes K, M, G multiply by 1024, 1024^2, 1024^3\n"
    "  --lines N           write exactly N lines (default 10000)\n"
    "  --until TIME        simulate up to TIME of the log's clock, exclusive;\n"
    "                      sessions still open then have no end line\n"
    "  --start TIME        time of the first line, \"YYYY-MM-DD HH:MM:SS\"\n"
    "                      (default \"2023-12-31 23:50:00\")\n"
    "  --rate R            average lines per second of log time (default 5);\n"
    "                      with --profile office, of a weekday's busiest hour\n"
    "  --profile P         flat (default): the same rate all day; office: low\n"
    "                      at night, busy in the late morning and the early\n"
    "                      afternoon, weekends a fraction of a weekday\n"
    "  --growth PERCENT    make the arrival rates grow by PERCENT a week from\n"
    "                      --start (0 to 100, exponentially and smoothly)\n"
    "  --limit KIND=N      admit at most N sessions of KIND (msa, pop, smtp)\n"
    "                      at once; a client beyond them gets its start line\n"
    "                      and the user-limit end in the same second\n"
    "                      (repeatable, one per kind)\n"
    "  --unique-numbers    give every M, P and S session its own number,\n"
    "                      counting from 000001 (numbers repeat only after\n"
    "                      999999 sessions of one kind)\n"
    "  --hostile           mix in damaged lines: CR, NUL and byte 26 inside\n"
    "                      lines, over-long, short and empty lines, bad dates,\n"
    "                      lines ended by a lone CR or LF, binary garbage, and\n"
    "                      the clock set back one hour half way through\n"
    "  --eof-byte          put one line starting with byte 26 near the end\n"
    "  --lf                end lines with LF instead of CR LF\n"
    "  --out FILE          write to FILE instead of standard output\n"
    "  --rotate daily      cut the log at each midnight into FILE (the last\n"
    "                      day), FILE.1 (the day before), FILE.2.gz, FILE.3.gz\n"
    "                      and so on; needs --out, not --hostile or --eof-byte\n"
    "  --stats             print a summary to standard error at the end: the\n"
    "                      sessions, offered and carried traffic by hour,\n"
    "                      the clients refused by --limit, the rate factor\n"
    "                      at the end under --growth\n"
    "  --unmatched-ends    write the log that defeats a pairing search that\n"
    "                      walks the list (see the README); takes --lines,\n"
    "                      --start, --rate, --lf and --out\n"
    "  --help              show this text\n"
    "\n"
    "Give at most one of --size, --lines and --until.\n"
    "With --hostile a \"line\" counted by --lines is one generated record: a\n"
    "record may end with a lone CR, so line-counting tools may see fewer.\n";

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  Options& o = line.options;
  // The result is not checked, so kDefaultStart must remain a time that ParseTimestamp accepts. A
  // later --start overwrites it.
  ParseTimestamp(kDefaultStart, o.start);
  // Returns a copy of `line` with the message set. Options read before the problem are still in
  // it, so a caller has to look at `error` first.
  auto refuse = [&line](std::string message) {
    line.error = std::move(message);
    return line;
  };
  bool haveSize = false, haveLines = false;
  bool haveLimit = false, haveProfile = false, haveGrowth = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // "--name=value" and "--name value" alike.
    std::string_view value;
    // Kept apart from `value` because an inline value may be empty: "--out=" has a value and must
    // not take the next argument.
    bool inlineValue = false;
    if (arg.starts_with("--")) {
      // The first "=" splits, so "--limit=pop=5" leaves "pop=5" for ParseLimit.
      const size_t eq = arg.find('=');
      if (eq != std::string_view::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        inlineValue = true;
      }
    }
    const std::string name(arg);
    // Advances `i` past a separate value, so that the loop does not read it as an option. The next
    // argument is taken whatever it looks like: "--out --lf" names a file "--lf".
    auto takeValue = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    // An option in the chain below must also be in one of these two lists. A valued one missing
    // from isValued would not pick up a separate value.
    const bool isFlag = arg == "--hostile" || arg == "--eof-byte" || arg == "--lf" ||
                        arg == "--unique-numbers" || arg == "--stats" || arg == "--unmatched-ends";
    const bool isValued = arg == "--seed" || arg == "--size" || arg == "--lines" || arg == "--start" ||
                          arg == "--rate" || arg == "--out" || arg == "--until" || arg == "--profile" ||
                          arg == "--limit" || arg == "--rotate" || arg == "--growth";
    // Help wins over whatever follows it and skips the checks after the loop, but a mistake before
    // it is still refused first.
    if (arg == "--help" || arg == "-h") {
      line.help = true;
      return line;
    }
    if (isFlag && inlineValue) return refuse(name + " takes no value");
    if (isValued && !takeValue()) return refuse(name + " needs a value");
    if (arg == "--seed") {
      if (!ParseNumber(value, o.seed)) return refuse("bad --seed value");
    } else if (arg == "--size") {
      if (!ParseSize(value, o.size)) return refuse("bad --size value");
      haveSize = true;
    } else if (arg == "--lines") {
      if (!ParseNumber(value, o.lines)) return refuse("bad --lines value");
      haveLines = true;
    } else if (arg == "--until") {
      if (!ParseTimestamp(value, o.until)) return refuse("bad --until value, want \"YYYY-MM-DD HH:MM:SS\"");
      o.byTime = true;
    } else if (arg == "--profile") {
      if (value == "flat") {
        o.profile = Profile::Flat;
      } else if (value == "office") {
        o.profile = Profile::Office;
      } else {
        return refuse("bad --profile value, want flat or office");
      }
      haveProfile = true;
    } else if (arg == "--limit") {
      std::string problem = ParseLimit(value, o.limit);
      if (!problem.empty()) return refuse(problem);
      haveLimit = true;
    } else if (arg == "--growth") {
      std::string problem = ParseGrowth(value, o.growthPercent);
      if (!problem.empty()) return refuse(problem);
      haveGrowth = true;
    } else if (arg == "--rotate") {
      if (value != "daily") return refuse("bad --rotate value, want daily");
      o.rotateDaily = true;
    } else if (arg == "--start") {
      if (!ParseTimestamp(value, o.start)) return refuse("bad --start value, want \"YYYY-MM-DD HH:MM:SS\"");
    } else if (arg == "--rate") {
      std::string problem = ParseRate(value, o.rateMilli);
      if (!problem.empty()) return refuse(problem);
    } else if (arg == "--out") {
      o.out = std::string(value);
      // An empty name in Options means standard output, so it cannot be taken as a file name.
      if (o.out.empty()) return refuse("empty --out file name");
    } else if (arg == "--hostile") {
      o.hostile = true;
    } else if (arg == "--eof-byte") {
      o.eofByte = true;
    } else if (arg == "--lf") {
      o.lf = true;
    } else if (arg == "--unique-numbers") {
      o.uniqueNumbers = true;
    } else if (arg == "--stats") {
      o.stats = true;
    } else if (arg == "--unmatched-ends") {
      o.unmatchedEnds = true;
    } else {
      line.withUsage = true;
      // `i` has not moved for an unknown option, so argv[i] is still the argument as typed, with
      // any "=value" part.
      return refuse("unknown option " + std::string(argv[i]));
    }
  }
  if (haveSize && haveLines) return refuse("give --size or --lines, not both");
  if (o.byTime && (haveSize || haveLines)) return refuse("give --until, --size or --lines, not two of them");
  // `until` is exclusive, so equal times would leave nothing to simulate. RecordWriter also casts
  // the difference to unsigned, which a negative span would turn into a huge one.
  if (o.byTime && o.until <= o.start) return refuse("--until must be after --start");
  // With neither bySize nor byTime set, the run is counted in lines.
  o.bySize = haveSize;
  if (o.rotateDaily) {
    if (o.out.empty()) return refuse("--rotate needs --out");
    // A clock set back or an end-of-file byte in one day's file would break
    // the promise that each file holds one day and that together they are
    // the log.
    if (o.hostile || o.eofByte) return refuse("--rotate takes no --hostile or --eof-byte");
  }
  if (o.unmatchedEnds) {
    if (haveSize || o.hostile || o.eofByte || o.uniqueNumbers) {
      return refuse("--unmatched-ends takes no --size, --hostile, --eof-byte or --unique-numbers");
    }
    if (o.byTime || haveProfile || haveLimit || o.rotateDaily || haveGrowth) {
      return refuse("--unmatched-ends takes no --until, --profile, --limit, --growth or --rotate");
    }
    // Tests the default count as well as a given one; the bound itself is allowed.
    if (o.lines > MaxUnmatchedEndsLines) {
      return refuse("--unmatched-ends writes at most " + std::to_string(MaxUnmatchedEndsLines) + " lines");
    }
  }
  return line;
}

}  // namespace loggen

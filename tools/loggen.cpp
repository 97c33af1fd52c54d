// loggen: writes a synthetic mail server log for testing and benchmarking
// maxusers.
//
// The log is a discrete-event simulation. Sessions of four kinds (message
// submission "M", POP "P", incoming SMTP "S" and outgoing delivery workers
// "Send_") arrive at random, talk for a while and end; their lines interleave
// in time order. Background lines with labels that the analyser ignores are
// mixed in, and in --hostile mode a small share of lines is damaged on
// purpose.
//
// Every random choice comes from one seeded xoshiro256** generator using only
// integer arithmetic, so the same options always give the same bytes.

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// Random numbers

std::uint64_t splitmix64(std::uint64_t& state) {
    // The state goes on by reference, so repeated calls on one variable give new values. The added
    // constant and both multipliers are odd, so each step can be undone and distinct states give
    // distinct results.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// One object feeds a whole run, so a draw added, dropped or moved anywhere changes every byte the
// log gets after it for a given seed.
class Rng {
public:
    explicit Rng(std::uint64_t seed) {
        // The seed is a by-value copy that splitmix64 moves on. The four words come from four
        // different states and so differ from each other, which rules out the all-zero state that
        // the generator could not leave.
        for (auto& word : s_) word = splitmix64(seed);
    }

    std::uint64_t next() {
        // The result is taken from the state before it is stepped; the lines below only prepare
        // the next call.
        const std::uint64_t result = std::rotl(s_[1] * 5, 7) * 9;
        // This has to be saved before s_[1] changes below, since it is mixed into s_[2] after the
        // other words are updated.
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = std::rotl(s_[3], 45);
        return result;
    }

    // Uniform in [0, n) for n <= 2^32 (multiply-shift, no division).
    std::uint32_t below(std::uint64_t n) {
        // The upper 32 random bits act as a fraction of 2^32 that is scaled by n: 0x80000000 with
        // n = 1000 gives 500. With n up to 2^32 the product still fits 64 bits, and n = 0 gives 0.
        return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32);
    }

    // Uniform in [lo, hi].
    std::uint64_t range(std::uint64_t lo, std::uint64_t hi) {
        // Both ends are included, so hi must not be below lo; lo == hi gives a span of 1 and
        // returns lo. A span that does not fit 32 bits goes through the remainder instead of
        // below().
        const std::uint64_t span = hi - lo + 1;
        if (span <= 0xFFFFFFFFULL) return lo + below(span);
        return lo + next() % span;
    }

    // True with probability per_million / 1e6.
    bool chance(std::uint32_t per_million) { return below(1000000) < per_million; }

    // An exponentially distributed value with mean 1, as a Q16 fixed-point
    // number. -ln(U) is computed from the bit length of U and a linear
    // approximation of log2 of its mantissa.
    std::uint64_t exp_q16() {
        // Setting the lowest bit keeps the value above zero, since zero has no leading one for the
        // steps below to find.
        const std::uint64_t u = next() | 1;
        const int lz = std::countl_zero(u);
        // Caps the result at 33 times the mean. The largest value below the cap is 47 * ln 2,
        // about 32.6. Stopping here also keeps the shift by lz + 1 well under 64 bits.
        if (lz >= 47) return 33ULL << 16;
        const std::uint64_t mantissa = (u << (lz + 1)) >> 48;  // 16 bits after the leading one
        // For U just above one half, lz and the mantissa are 0, so this is 65536 (1.0) and the
        // result is 45426, or 0.693 in Q16. A mantissa of all ones gives 1 here and 0 as the
        // result, so a gap can be zero.
        const std::uint64_t log2_q16 = (static_cast<std::uint64_t>(lz + 1) << 16) - mantissa;
        return (log2_q16 * 45426) >> 16;  // times ln 2
    }

    // Exponentially distributed gap in milliseconds with the given mean.
    std::uint64_t exp_ms(std::uint64_t mean_ms) { return (mean_ms * exp_q16()) >> 16; }

private:
    std::array<std::uint64_t, 4> s_{};
};

// ---------------------------------------------------------------------------
// Calendar

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March: January and February become months 10 and 11 of the year
    // before. The leap day then falls at the very end of a year and shifts no month after it.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March to July are 153 days in five months, and the pattern repeats, so (153 * month + 2) / 5
    // gives the days before a month: 0 for March, 31 for April, 306 for January.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days, and 719468 moves day 0 to 1970-01-01. For that date the
    // era is 4 and doe is 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil, with the same years from March and eras of 400 years; the shift
// and the month formula must stay in step with it.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era only: for doe = 146096 the sum is 145999 and the year 399, while without it 146000 would
    // give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Turns a day of the March-based year back into a month. Day 306 gives (1530 + 2) / 153 = 10,
    // which becomes January, and the day comes out as 306 - 306 + 1 = 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the next calendar year, which undoes the subtraction at the
    // top of days_from_civil.
    y += m <= 2;
}

// Rounds towards minus infinity, where plain division rounds towards zero. Times before 1970 need
// it: second -1 is day -1, which leaves second 86399 of that day, 23:59:59.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// ---------------------------------------------------------------------------
// Text helpers: all write into a raw buffer and return the new end.

inline char* put(char* p, std::string_view s) {
    // No terminating zero is written and no room is checked here; the caller's buffer must hold
    // the text. The same goes for the other helpers of this group.
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// The largest 64-bit number has 20 digits, so the conversion cannot run out of the space it is
// given, though it may write up to 20 bytes.
inline char* put_u(char* p, std::uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }

// The value must be below 100, or the first character is no longer a digit.
inline void two_digits(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

inline char* put_pad(char* p, std::uint64_t v, int width) {
    // Fills from the right and pads with zeros on the left. Digits beyond the width are dropped:
    // 1234567 in six places becomes 234567.
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + width;
}

// Sessions keep indices into this and the following name tables in one byte, so no table may grow
// beyond 256 entries.
constexpr std::array<std::string_view, 20> kUsers = {
    "alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi", "ivan", "judy",
    "mallory", "niaj", "oscar", "peggy", "rupert", "sybil", "trent", "victor", "walter",
    "info"};
// Repeated entries act as weights: the plain domain fills five of the eight places.
constexpr std::array<std::string_view, 8> kLocalDomains = {
    "example.com", "example.com", "example.com", "mail.example.com",
    "example.com", "lists.example.com", "example.com", "sales.example.com"};
constexpr std::array<std::string_view, 10> kRemoteDomains = {
    "example.net", "example.org", "example.edu", "test.example", "mail.example.net",
    "corp.example.org", "example.info", "shop.example.net", "news.example.org",
    "partner.example"};
constexpr std::array<std::string_view, 10> kClientHosts = {
    "client.example.com", "laptop.example.net", "mx1.example.org", "smtp.example.edu",
    "desktop-17.example.com", "mailer.test.example", "relay.example.net", "localhost",
    "outbound.example.org", "gw.partner.example"};

// The last octet is zero in each prefix, so random_ip can put in the host part with a plain OR.
// The ranges are those set aside for documentation.
constexpr std::array<std::uint32_t, 3> kIpPrefixes = {
    (192u << 24) | (0u << 16) | (2u << 8),     // 192.0.2.0/24
    (198u << 24) | (51u << 16) | (100u << 8),  // 198.51.100.0/24
    (203u << 24) | (0u << 16) | (113u << 8)};  // 203.0.113.0/24

char* put_ip(char* p, std::uint32_t ip) {
    p = put_u(p, ip >> 24);
    *p++ = '.';
    p = put_u(p, (ip >> 16) & 255);
    *p++ = '.';
    p = put_u(p, (ip >> 8) & 255);
    *p++ = '.';
    return put_u(p, ip & 255);
}

std::uint32_t random_ip(Rng& rng) {
    // Three out of four addresses come from the documentation ranges, with a host part of 1 to
    // 254, so neither the network nor the broadcast address turns up in this branch.
    if (rng.below(4) != 0) return kIpPrefixes[rng.below(3)] | (1 + rng.below(254));
    // Elsewhere in the address space, avoiding 0.x and the multicast range.
    return ((1 + rng.below(223)) << 24) | static_cast<std::uint32_t>(rng.below(1u << 24));
}

// ---------------------------------------------------------------------------
// Sessions

enum Kind : std::uint8_t { kSubmission, kPop, kSmtp, kSend, kKinds };

// Indexed by Kind. The letter for kSend is not printed, because both users of the table send that
// kind through send_label.
constexpr std::array<char, kKinds> kKindLetter = {'M', 'P', 'S', 'D'};

// End codes. For M and S: index into kSmtpEnds; for P: kPopEnds; for Send_:
// kSendEnds.
struct EndText {
    std::string_view text;
    // Each table's weights add up to 1000, which pick_end relies on.
    std::uint32_t weight;  // per thousand
};

// The position is the end code, and build_smtp_script and start_session test these numbers
// directly: 0 must stay the normal end, and a new or moved entry needs the matching change there.
constexpr std::array<EndText, 7> kSmtpEnds = {{
    {"End of session", 900},
    {"> 421 Access denied", 25},
    {"> 421 User limit reached, try again later", 15},
    {"> 421 Temporary failure, try again later", 15},
    {"> 571 Connection refused", 15},
    {"> Out of memory", 5},
    {"Client rejected: address listed at dnsbl.example.net", 25},
}};
// build_pop_script knows these positions by number: 0 ends normally, 2 ends at once, and 3 may end
// before the password.
constexpr std::array<EndText, 4> kPopEnds = {{
    {"End of session", 930},
    {"> -ERR Access denied", 40},
    {"> -ERR User limit reached", 15},
    {"> -ERR Temporarily unavailable, try again later", 15},
}};
// Only the positions and weights count here; end_text writes its own, longer wording for
// deliveries.
constexpr std::array<EndText, 2> kSendEnds = {{
    {"Delivered", 920},
    {"Failed", 80},
}};

template <std::size_t N>
std::uint8_t pick_end(Rng& rng, const std::array<EndText, N>& table) {
    // Walks the table, taking each weight off the draw until it falls inside one. For SMTP a draw
    // of 930 leaves 30 after the first entry and 5 after the second, and 5 is below 15, so the
    // code is 2.
    std::uint32_t r = rng.below(1000);
    for (std::size_t i = 0; i < N; ++i) {
        if (r < table[i].weight) return static_cast<std::uint8_t>(i);
        r -= table[i].weight;
    }
    // Reached only if a table's weights add up to less than 1000; the rest then counts as a normal
    // end.
    return 0;
}

// One line of protocol chatter between start and end.
enum Step : std::uint8_t {
    // Incoming SMTP and submission, seen from the server.
    kGreet, kEhlo, kEhloReply, kEhloReplySize, kStartTls, kTlsGo, kAuth, kAuthOk,
    kMail, kOk, kRcpt, kRcptBad, kData, kDataGo, kQueued, kRset, kQuit, kBye,
    // POP.
    kPopGreet, kPopUser, kPopOk, kPopPass, kPopLoginOk, kPopStat, kPopStatReply,
    kPopRetr, kPopRetrReply, kPopDele, kPopDeleReply, kPopQuit, kPopBye,
    // Outgoing delivery.
    kDConnect, kDConnected, kDGreet, kDEhlo, kDEhloReply, kDMail, kDOk, kDRcpt,
    kDData, kDDataGo, kDSending, kDAccepted, kDQuit,
};

// The longest script is 40 steps: 10 up to the login, 13 for a transaction with four recipients, 2
// for the reset, 13 for a second transaction and 2 for the goodbye.
constexpr std::size_t kMaxSteps = 48;

// Lives in a pool slot that is used again without being cleared, so start_session and the script
// builders have to set every field that is read later. A new field needs a value there too.
struct Session {
    Kind kind;
    std::uint8_t end;         // end code
    // Chosen by build_send_script and read only for a delivery that failed: 0 is host not found, 1
    // timed out, 2 mailbox unavailable, and 3 mailbox full.
    std::uint8_t fail_kind;   // which "Failed" text for deliveries
    std::uint8_t nsteps;
    // Index of the next script entry to write. Once it equals nsteps, the session's next event is
    // its end.
    std::uint8_t step;
    bool no_end;              // the session never writes its end line
    // Raised just before each RETR is printed, so messages count from 1 and the DELE after it
    // names the same message.
    std::uint8_t pop_msg;     // current POP message index
    std::uint8_t user, ruser, ldom, rdom, host;
    std::uint32_t number;
    std::uint32_t ip;
    // Besides being printed, it fixes derived values that must agree between lines, such as the
    // number of POP messages (msgid % 5).
    std::uint32_t msgid;
    // The session's place in active_, kept so that release() can take it out without a search.
    std::uint32_t active_index;
    // Simulated time in milliseconds since 1970, without the hostile clock change.
    std::int64_t end_ms;
    std::array<Step, kMaxSteps> script;
};

// ---------------------------------------------------------------------------
// Options

struct Options {
    std::uint64_t seed = 1;
    std::uint64_t size = 0;
    // The target when by_size is false; size is the target otherwise.
    std::uint64_t lines = 10000;
    bool by_size = false;
    std::int64_t start = 0;  // seconds since 1970, set from kDefaultStart
    bool hostile = false;
    bool lf = false;
    bool unique_numbers = false;
    bool eof_byte = false;
    bool stats = false;
    bool unmatched_ends = false;
    // Kept in thousandths so that rates such as 0.5 need no floating point. parse_rate keeps it
    // above zero, and the generator divides by it.
    std::uint64_t rate_milli = 5000;  // lines per second, times 1000
    std::string out;
};

// Ten minutes before the end of a year. A default log of 10000 lines at 5 a second covers about
// 2000 seconds, so it crosses midnight, a month and a year.
constexpr std::string_view kDefaultStart = "2023-12-31 23:50:00";

// The unmatched-ends log gives its ends the numbers above those of its
// sessions, all six-digit.
constexpr std::uint64_t kMaxUnmatchedEndsLines = 99999899;

void usage(std::FILE* to) {
    std::fputs(
        "usage: loggen [options]\n"
        "Writes a synthetic mail server log (deterministic for a given seed).\n"
        "\n"
        "  --seed N            random seed (default 1)\n"
        "  --size BYTES        stop at the first line end at or after BYTES;\n"
        "                      suffixes K, M, G multiply by 1024, 1024^2, 1024^3\n"
        "  --lines N           write exactly N lines (default 10000)\n"
        "  --start TIME        time of the first line, \"YYYY-MM-DD HH:MM:SS\"\n"
        "                      (default \"2023-12-31 23:50:00\")\n"
        "  --rate R            average lines per second of log time (default 5)\n"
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
        "  --stats             print a summary to standard error at the end\n"
        "  --unmatched-ends    write the log that defeats a pairing search that\n"
        "                      walks the list (see the README); takes --lines,\n"
        "                      --start, --rate, --lf and --out\n"
        "  --help              show this text\n"
        "\n"
        "With --hostile a \"line\" counted by --lines is one generated record: a\n"
        "record may end with a lone CR, so line-counting tools may see fewer.\n",
        to);
}

// Ends the process with status 2 and does not come back, so callers carry on as if the value were
// good. Records still waiting in the Output buffer are not written.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "loggen: %s\n", message.c_str());
    std::exit(2);
}

// The whole text must be digits: an empty string, a sign, a blank, trailing characters or a number
// above 64 bits give false. After a false result the number in out is not to be used.
bool parse_u64(std::string_view s, std::uint64_t& out) {
    if (s.empty()) return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && ptr == s.data() + s.size();
}

std::uint64_t parse_size(std::string_view s) {
    std::uint64_t mult = 1;
    if (!s.empty()) {
        switch (s.back()) {
            case 'K': case 'k': mult = 1ULL << 10; break;
            case 'M': case 'm': mult = 1ULL << 20; break;
            case 'G': case 'g': mult = 1ULL << 30; break;
            default: break;
        }
        // The suffix is cut off only when one was recognised. "4K" becomes 4 * 1024 = 4096, while
        // a lone "K" leaves nothing to parse and is refused below.
        if (mult != 1) s.remove_suffix(1);
    }
    std::uint64_t v = 0;
    // Dividing the maximum by the factor tests for overflow before the multiplication is made.
    if (!parse_u64(s, v) || v > UINT64_MAX / mult) fail("bad --size value");
    return v * mult;
}

// Lines per second with up to three decimals, e.g. "5", "0.5", "120.25".
std::uint64_t parse_rate(std::string_view s) {
    const auto dot = s.find('.');
    std::uint64_t whole = 0, frac = 0;
    // Without a dot the position is npos and this takes the whole text. ".5" leaves it empty,
    // which is accepted as zero; "5." is refused further down for its empty fraction.
    std::string_view w = s.substr(0, dot);
    if (!w.empty() && !parse_u64(w, whole)) fail("bad --rate value");
    if (dot != std::string_view::npos) {
        std::string_view f = s.substr(dot + 1);
        if (f.empty() || f.size() > 3 || !parse_u64(f, frac)) fail("bad --rate value");
        // Pads the fraction to thousandths by its number of digits: ".25" is 25 and becomes 250,
        // so "120.25" gives 120250, while ".025" stays 25.
        for (std::size_t i = f.size(); i < 3; ++i) frac *= 10;
    } else if (w.empty()) {
        fail("bad --rate value");
    }
    if (whole > 1000000) fail("--rate too large");
    const std::uint64_t milli = whole * 1000 + frac;
    if (milli == 0) fail("--rate must be above 0");
    return milli;
}

bool parse_time(std::string_view s, std::int64_t& out) {
    // The length is tested first, so every fixed position read here and in field() exists.
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' ||
        s[16] != ':')
        return false;
    auto field = [&](std::size_t at, std::size_t len, unsigned& v) {
        v = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            v = v * 10 + static_cast<unsigned>(s[i] - '0');
        }
        return true;
    };
    unsigned y, mo, d, h, mi, se;
    if (!field(0, 4, y) || !field(5, 2, mo) || !field(8, 2, d) || !field(11, 2, h) ||
        !field(14, 2, mi) || !field(17, 2, se))
        return false;
    // The year stops at 9998, which leaves at least a year of log time before a fifth digit would
    // be needed. Leap seconds are refused.
    if (y < 1 || y > 9998 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return false;
    static constexpr unsigned kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Every fourth year except full centuries, unless the century divides by 400: 2000 has a 29
    // February and 1900 has not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const unsigned dim = kMonthDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
    if (d > dim) return false;
    out = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
    return true;
}

Options parse_args(int argc, char** argv) {
    Options o;
    // Set first, so that --start only has to replace it. The text is a constant, so a failure here
    // means that the constant itself was changed badly.
    if (!parse_time(kDefaultStart, o.start)) fail("internal: bad default start");
    bool have_size = false, have_lines = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool inline_value = false;
        if (arg.starts_with("--")) {
            // Splits at the first equals sign only, so a value may hold further ones, as a file
            // name can.
            const auto eq = arg.find('=');
            if (eq != std::string_view::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inline_value = true;
            }
        }
        // Gives the value after the equals sign or else takes the next argument, moving the loop's
        // own i past it. The next argument is taken as it is, even if it starts with dashes.
        auto need = [&]() -> std::string_view {
            // The separate flag tells "--out=" (a value, though empty) from "--out" with nothing
            // after it, so each gets its own message.
            if (inline_value) return value;
            if (i + 1 >= argc) fail(std::string(arg) + " needs a value");
            return argv[++i];
        };
        auto flag = [&]() {
            if (inline_value) fail(std::string(arg) + " takes no value");
        };
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            std::exit(0);
        } else if (arg == "--seed") {
            if (!parse_u64(need(), o.seed)) fail("bad --seed value");
        } else if (arg == "--size") {
            o.size = parse_size(need());
            have_size = true;
        } else if (arg == "--lines") {
            if (!parse_u64(need(), o.lines)) fail("bad --lines value");
            have_lines = true;
        } else if (arg == "--start") {
            if (!parse_time(need(), o.start)) fail("bad --start value, want \"YYYY-MM-DD HH:MM:SS\"");
        } else if (arg == "--rate") {
            o.rate_milli = parse_rate(need());
        } else if (arg == "--hostile") {
            flag();
            o.hostile = true;
        } else if (arg == "--eof-byte") {
            flag();
            o.eof_byte = true;
        } else if (arg == "--lf") {
            flag();
            o.lf = true;
        } else if (arg == "--unique-numbers") {
            flag();
            o.unique_numbers = true;
        } else if (arg == "--stats") {
            flag();
            o.stats = true;
        } else if (arg == "--unmatched-ends") {
            flag();
            o.unmatched_ends = true;
        } else if (arg == "--out") {
            o.out = std::string(need());
            if (o.out.empty()) fail("empty --out file name");
        } else {
            std::fprintf(stderr, "loggen: unknown option %s\n", argv[i]);
            usage(stderr);
            std::exit(2);
        }
    }
    // Checked after the loop, so the order of the options does not matter. Repeating one option is
    // allowed and the last value counts.
    if (have_size && have_lines) fail("give --size or --lines, not both");
    o.by_size = have_size;
    // These options belong to the simulation and would have no effect on the fixed log. A --seed
    // is accepted and changes nothing, since that log draws no random numbers.
    if (o.unmatched_ends) {
        if (have_size || o.hostile || o.eof_byte || o.unique_numbers)
            fail("--unmatched-ends takes no --size, --hostile, --eof-byte or --unique-numbers");
        // At the limit there are 999998 sessions and one six-digit number left above theirs. One
        // line more would make 999999 sessions and leave none, and write_unmatched_ends takes a
        // remainder by that count.
        if (o.lines > kMaxUnmatchedEndsLines)
            fail("--unmatched-ends writes at most " + std::to_string(kMaxUnmatchedEndsLines) + " lines");
    }
    return o;
}

// ---------------------------------------------------------------------------
// Output

class Output {
public:
    // Together these size the buffer. maybe_flush runs after each record, so a new one starts
    // below kFlushAt and has at least kMaxRecord bytes before it. A kind of record longer than
    // that needs a larger constant.
    static constexpr std::size_t kFlushAt = 1 << 20;
    static constexpr std::size_t kMaxRecord = 128 << 10;  // longest record we ever build

    explicit Output(int fd) : fd_(fd), buf_(new char[kFlushAt + kMaxRecord + 64]) {}

    // Records are built in place at data() + pos, and pos is moved once they are complete. A flush
    // sets pos back to 0, so the address has to be worked out again for each record.
    char* data() { return buf_.get(); }
    std::size_t pos = 0;

    // Counts bytes still in the buffer too, so a --size target is met at the same record wherever
    // the flushes fall.
    std::uint64_t total() const { return flushed_ + pos; }

    void maybe_flush() {
        if (pos >= kFlushAt) flush();
    }

    void flush() {
        const char* p = buf_.get();
        std::size_t left = pos;
        while (left > 0) {
            // A write may take only part of the data, to a pipe for instance, so the loop goes on
            // from where it stopped. An interrupted call is simply repeated.
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail(std::string("write failed: ") + std::strerror(errno));
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        flushed_ += pos;
        pos = 0;
    }

private:
    // Borrowed: main opens and closes the descriptor, and nothing flushes on destruction, so the
    // writer has to call flush() at the end.
    int fd_;
    std::unique_ptr<char[]> buf_;
    std::uint64_t flushed_ = 0;
};

// ---------------------------------------------------------------------------
// The generator

class Generator {
public:
    // Options and output are held by reference and must outlive the generator. The draws in this
    // constructor are part of the fixed sequence, just like those made in run().
    Generator(const Options& o, Output& out) : opt_(o), out_(out), rng_(o.seed) {
        base_ms_ = o.start * 1000;
        now_ms_ = base_ms_;
        pool_.resize(kPoolSize);
        free_.reserve(kPoolSize);
        // Filled from the highest slot down, so that slot 0 lies at the back and is handed out
        // first.
        for (std::uint32_t i = kPoolSize; i > 0; --i) free_.push_back(i - 1);
        active_.reserve(kPoolSize);
        // An open session has one event waiting and each source has one, so the heap stays within
        // this size and is not moved while running.
        heap_.reserve(kPoolSize + kSources + 1);

        for (int k = 0; k < kKinds; ++k) {
            // Counters start somewhere in the upper half, so that long logs wrap.
            counter_[k] = o.unique_numbers ? 1 : static_cast<std::uint32_t>(rng_.range(400000, 990000));
            started_[k] = 0;
        }
        // Arrival rates follow from the wanted line rate: about 16 lines per
        // session on average, and about 6% of lines from background labels.
        // Mean gaps in ms: 1000 * 1000 / rate_milli per line, scaled.
        const std::uint64_t r = o.rate_milli;
        // At the default rate (r = 5000) SMTP's share of 40 gives 160000000000 / (5000 * 94 * 40)
        // = 8510 ms. Check: 40% of 94% of 5 lines is 1.88 a second, over 16 lines a session. The
        // floor of 1 keeps very high rates from a mean of zero.
        for (int k = 0; k < kKinds; ++k)
            arrival_mean_ms_[k] = std::max<std::uint64_t>(1, 16ULL * 100 * 100 * 1000000 / (r * 94 * kKindShare[k]));
        // Six percent of the lines: at the default rate this is 100000000 / 30000 = 3333 ms, or
        // 0.3 lines a second out of 5.
        background_mean_ms_ = std::max<std::uint64_t>(1, 100ULL * 1000000 / (r * 6));
        // About 0.4% of sessions get an end line without a start.
        orphan_mean_ms_ = std::max<std::uint64_t>(1, 16ULL * 100 * 1000 * 1000000 / (r * 94 * 4));

        // Draws its random numbers with or without --hostile, so with the other options equal both
        // modes enter run() at the same point of the sequence.
        fill_pattern();

        // Both marks are in the unit that progress() returns. For 10000 lines the clock goes back
        // at 5000 records, and byte 26 is due once 9990 are written. A target too small for the
        // distance gives 0, so the first record gets it.
        if (o.by_size) {
            half_at_ = o.size / 2;
            const std::uint64_t back = std::clamp<std::uint64_t>(o.size / 1000, 1, 8192);
            eof_at_ = o.size > back ? o.size - back : 0;
        } else {
            half_at_ = o.lines / 2;
            const std::uint64_t back = std::clamp<std::uint64_t>(o.lines / 1000, 1, 100);
            eof_at_ = o.lines > back ? o.lines - back : 0;
        }
    }

    // Each source is started with one event, and handling an event schedules the next one of the
    // same source. Sessions carry on in the same way through schedule_next.
    void run() {
        banner();
        for (int k = 0; k < kKinds; ++k)
            schedule(now_ms_ + static_cast<std::int64_t>(rng_.exp_ms(arrival_mean_ms_[k])),
                     kPoolSize + static_cast<std::uint32_t>(k));
        schedule(now_ms_ + static_cast<std::int64_t>(rng_.exp_ms(background_mean_ms_)), kSrcBackground);
        schedule(now_ms_ + static_cast<std::int64_t>(rng_.exp_ms(orphan_mean_ms_)), kSrcOrphan);

        // The heap cannot run empty, because every source puts an event back for the one taken. A
        // small target may already be reached in the banner, and then the loop does not run at
        // all.
        while (!done_) {
            const Event ev = pop();
            // The upper bits of the key are milliseconds since the first line; the lower ones only
            // break ties.
            now_ms_ = base_ms_ + static_cast<std::int64_t>(ev.key >> kSeqBits);
            // The slot says what the event is: below kPoolSize a session, then one value per kind
            // for arrivals, then the background lines and the ends without a start.
            if (ev.slot < kPoolSize) {
                session_event(ev.slot);
            } else if (ev.slot < kPoolSize + kKinds) {
                const auto kind = static_cast<Kind>(ev.slot - kPoolSize);
                // Nothing is started while the pool is full, but the next arrival is scheduled all
                // the same, so the source does not die out.
                start_session(kind);
                schedule(now_ms_ + static_cast<std::int64_t>(rng_.exp_ms(arrival_mean_ms_[kind])), ev.slot);
            } else if (ev.slot == kSrcBackground) {
                background_line();
                schedule(now_ms_ + static_cast<std::int64_t>(rng_.exp_ms(background_mean_ms_)), ev.slot);
            } else {
                orphan_end();
                schedule(now_ms_ + static_cast<std::int64_t>(rng_.exp_ms(orphan_mean_ms_)), ev.slot);
            }
        }
        // Writes the rest, since maybe_flush lets go of the buffer only once it holds kFlushAt
        // bytes.
        out_.flush();
    }

    // The log time is simulated time and ignores the hostile hour. Sessions still open when the
    // target is reached are not among the "never ended", which are counted when such a session's
    // last event comes up.
    void print_stats() const {
        std::fprintf(stderr,
                     "records %llu, bytes %llu, log time %lld s\n"
                     "sessions started: M %llu, P %llu, S %llu, Send_ %llu\n"
                     "never ended %llu, ends without start %llu, numbers reused while open %llu\n"
                     "most sessions open at once %u\n",
                     static_cast<unsigned long long>(records_),
                     static_cast<unsigned long long>(out_.total()),
                     static_cast<long long>(now_ms_ / 1000 - opt_.start),
                     static_cast<unsigned long long>(started_[kSubmission]),
                     static_cast<unsigned long long>(started_[kPop]),
                     static_cast<unsigned long long>(started_[kSmtp]),
                     static_cast<unsigned long long>(started_[kSend]),
                     static_cast<unsigned long long>(never_ended_),
                     static_cast<unsigned long long>(orphans_),
                     static_cast<unsigned long long>(reused_),
                     peak_open_);
    }

private:
    static constexpr std::uint32_t kPoolSize = 4096;
    static constexpr std::uint32_t kSrcBackground = kPoolSize + kKinds;
    static constexpr std::uint32_t kSrcOrphan = kSrcBackground + 1;
    static constexpr std::uint32_t kSources = kKinds + 2;
    // Leaves 44 bits for milliseconds, which is over 550 years of log time.
    static constexpr int kSeqBits = 20;
    // Share of sessions per kind, percent: M, P, S, Send_.
    static constexpr std::array<std::uint64_t, kKinds> kKindShare = {10, 20, 40, 30};

    // Comparing the one number orders events by time and, within the same millisecond, by the
    // order in which they were scheduled, as long as the 20-bit counter has not wrapped between
    // them.
    struct Event {
        std::uint64_t key;  // time in ms, then an insertion counter
        std::uint32_t slot;
    };

    // ---- event heap (min-heap on key) ----

    void schedule(std::int64_t at_ms, std::uint32_t slot) {
        // Keys count from the first line, so that they fit whatever the start.
        const std::uint64_t key = (static_cast<std::uint64_t>(at_ms - base_ms_) << kSeqBits) |
                                  (seq_++ & ((1u << kSeqBits) - 1));
        // The new entry is first added at the end to make room. Larger parents are then moved down
        // into the gap, and the event is stored once, where the gap stops.
        heap_.push_back({key, slot});
        std::size_t i = heap_.size() - 1;
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (heap_[parent].key <= key) break;
            heap_[i] = heap_[parent];
            i = parent;
        }
        heap_[i] = {key, slot};
    }

    // The heap must not be empty. The last entry is taken off and sinks from the root: the smaller
    // child moves up until neither child is smaller than it.
    Event pop() {
        const Event top = heap_.front();
        const Event last = heap_.back();
        heap_.pop_back();
        const std::size_t n = heap_.size();
        if (n > 0) {
            std::size_t i = 0;
            for (;;) {
                std::size_t child = 2 * i + 1;
                if (child >= n) break;
                // The right child exists only if it is still inside the heap. The smaller of the
                // two has to move up, or it would end up below a larger key.
                if (child + 1 < n && heap_[child + 1].key < heap_[child].key) ++child;
                if (heap_[child].key >= last.key) break;
                heap_[i] = heap_[child];
                i = child;
            }
            heap_[i] = last;
        }
        return top;
    }

    // ---- records ----

    // Starts a record: timestamp, blank, label, two blanks. Returns where the
    // message goes.
    char* begin(const char* label) {
        // Happens once. Only the printed time goes back by 3600 seconds; now_ms_ runs on, so the
        // order of events and the lengths of sessions are untouched.
        if (opt_.hostile && !clock_set_back_ && progress() >= half_at_) {
            clock_set_back_ = true;
            clock_offset_ -= 3600;
        }
        char* p = out_.data() + out_.pos;
        // damage() finds the timestamp, label and message by their distance from here.
        record_start_ = p;
        eof_record_ = false;
        // The extra first byte moves everything after it by one, so the fixed offsets used by
        // damage() no longer hold; finish() leaves such a record alone for that reason.
        if (opt_.eof_byte && !eof_written_ && progress() >= eof_at_) {
            eof_written_ = true;
            eof_record_ = true;
            *p++ = '\x1a';
        }
        p = put_timestamp(p);
        *p++ = ' ';
        // Exactly seven bytes are copied and no terminator is needed, so shorter labels must be
        // padded with blanks. The message then starts at 19 + 1 + 7 + 2 = 29, the offset that the
        // damage code counts on.
        std::memcpy(p, label, 7);
        p += 7;
        *p++ = ' ';
        *p++ = ' ';
        return p;
    }

    // Ends a record: damage it in hostile mode, add the line end, count it.
    void finish(char* p) {
        bool odd_end = false;
        // The tests before the draw matter: without --hostile no random number is used up here,
        // nor at the junk test below.
        if (opt_.hostile && !eof_record_ && rng_.chance(kHostilePerMillion)) {
            p = damage(p, odd_end);
        }
        p = line_end(p, odd_end);
        commit(p);
        // Junk counts as a record of its own. Testing done_ first keeps it from being added behind
        // the last record asked for.
        if (opt_.hostile && !done_ && rng_.chance(kStandalonePerMillion)) standalone_junk();
    }

    // Every record passes through here, junk included, so the target is tested after each one. The
    // caller's pointer into the buffer is worthless afterwards, as a flush may have set pos back.
    void commit(char* p) {
        out_.pos = static_cast<std::size_t>(p - out_.data());
        ++records_;
        if (progress() >= (opt_.by_size ? opt_.size : opt_.lines)) done_ = true;
        out_.maybe_flush();
    }

    std::uint64_t progress() const { return opt_.by_size ? out_.total() : records_; }

    char* line_end(char* p, bool odd) {
        if (odd) {
            // A lone CR, or the other of LF / CR LF.
            if (rng_.below(2) == 0) {
                *p++ = '\r';
            } else if (opt_.lf) {
                *p++ = '\r';
                *p++ = '\n';
            } else {
                *p++ = '\n';
            }
            // The caller gets the new end back; in this branch the record may end in a lone CR and
            // so share a line with the next one for tools that split at LF.
            return p;
        }
        if (!opt_.lf) *p++ = '\r';
        *p++ = '\n';
        return p;
    }

    char* put_timestamp(char* p) {
        // The offset is applied here and nowhere else. Rounding down keeps the seconds right for a
        // start before 1970.
        const std::int64_t sec = floor_div(now_ms_, 1000) + clock_offset_;
        // Many lines share a second and nearly all share a day, so the text in ts_ is kept: a new
        // second rewrites only the time, and a new day the date and the separators too.
        if (sec != cached_sec_) {
            const std::int64_t day = floor_div(sec, 86400);
            const auto sod = static_cast<unsigned>(sec - day * 86400);
            if (day != cached_day_) {
                std::int64_t y;
                unsigned m, d;
                civil_from_days(day, y, m, d);
                // Keeps the year within the four digits of the layout when a very long log runs
                // past 9999.
                put_pad(ts_, static_cast<std::uint64_t>(std::clamp<std::int64_t>(y, 0, 9999)), 4);
                ts_[4] = '-';
                two_digits(ts_ + 5, m);
                ts_[7] = '-';
                two_digits(ts_ + 8, d);
                ts_[10] = ' ';
                ts_[13] = ':';
                ts_[16] = ':';
                cached_day_ = day;
            }
            // Second 85800 of the day gives 23 hours, 1430 % 60 = 50 minutes and 0 seconds,
            // printed as 23:50:00.
            two_digits(ts_ + 11, sod / 3600);
            two_digits(ts_ + 14, sod / 60 % 60);
            two_digits(ts_ + 17, sod % 60);
            cached_sec_ = sec;
        }
        std::memcpy(p, ts_, 19);
        return p + 19;
    }

    // ---- labels ----

    static void number_label(char* label, char letter, std::uint32_t number) {
        // Fills exactly seven characters, a letter and six digits, without a terminator.
        label[0] = letter;
        put_pad(label + 1, number, 6);
    }

    static void send_label(char* label, std::uint32_t worker) {
        // Five letters and two digits make up the seven characters, so worker numbers must stay
        // below 100.
        std::memcpy(label, "Send_", 5);
        two_digits(label + 5, worker);
    }

    void session_label(const Session& s, char* label) const {
        if (s.kind == kSend)
            send_label(label, s.number);
        else
            number_label(label, kKindLetter[s.kind], s.number);
    }

    std::uint32_t next_number(Kind kind) {
        const std::uint32_t n = counter_[kind];
        // 999999 is followed by 0, which keeps the number within six digits.
        counter_[kind] = n >= 999999 ? 0 : n + 1;
        return n;
    }

    // ---- session life ----

    void start_session(Kind kind) {
        if (free_.empty()) return;  // server full: the client goes away unseen
        const std::uint32_t slot = free_.back();
        free_.pop_back();
        // The reference stays good for the whole method, because the pool is sized once in the
        // constructor and does not grow.
        Session& s = pool_[slot];
        s.kind = kind;
        s.step = 0;
        s.pop_msg = 0;
        s.user = static_cast<std::uint8_t>(rng_.below(kUsers.size()));
        s.ruser = static_cast<std::uint8_t>(rng_.below(kUsers.size()));
        s.ldom = static_cast<std::uint8_t>(rng_.below(kLocalDomains.size()));
        s.rdom = static_cast<std::uint8_t>(rng_.below(kRemoteDomains.size()));
        s.host = static_cast<std::uint8_t>(rng_.below(kClientHosts.size()));
        s.ip = random_ip(rng_);
        s.msgid = static_cast<std::uint32_t>(rng_.range(1000, 9999999));
        // In 1.5% of cases the session finishes silently, so its start line stays without a
        // partner.
        s.no_end = rng_.chance(15000);
        s.fail_kind = 0;

        // Comes before the session joins active_, so a search there for a number to reuse cannot
        // hit the session itself.
        s.number = pick_number(kind);
        if (kind == kSend) ++worker_busy_[s.number];

        // In every branch the end is drawn first, because both the script and the duration depend
        // on it: refused sessions are short.
        std::uint64_t duration = 0;
        switch (kind) {
            case kSubmission:
            case kSmtp:
                s.end = pick_end(rng_, kSmtpEnds);
                build_smtp_script(s);
                duration = s.end == 0 ? long_tail_duration(false) : reject_duration();
                break;
            case kPop:
                s.end = pick_end(rng_, kPopEnds);
                build_pop_script(s);
                duration = s.end == 0 ? long_tail_duration(true) : reject_duration();
                break;
            default:
                s.end = pick_end(rng_, kSendEnds);
                build_send_script(s);
                // Has to follow build_send_script, which chooses the fail_kind that decides
                // whether this is a long timeout.
                duration = send_duration(s);
                break;
        }
        s.end_ms = now_ms_ + static_cast<std::int64_t>(duration);

        // The index the slot is about to get, so it is read before the push.
        s.active_index = static_cast<std::uint32_t>(active_.size());
        active_.push_back(slot);
        peak_open_ = std::max(peak_open_, static_cast<std::uint32_t>(active_.size()));
        ++started_[kind];

        char label[7];
        session_label(s, label);
        char* p = begin(label);
        if (kind == kSend) {
            p = put(p, "Attempting to send message ");
            p = put_u(p, s.msgid);
            p = put(p, " to ");
            p = put(p, kRemoteDomains[s.rdom]);
        } else {
            p = put(p, "New client from ");
            p = put_ip(p, s.ip);
            if (rng_.below(4) == 0) {
                p = put(p, " [");
                p = put(p, kClientHosts[s.host]);
                *p++ = ']';
            }
        }
        finish(p);
        schedule_next(slot);
    }

    // Returns a worker number of 0 to 99 for deliveries and a six-digit number for the other
    // kinds, and counts in reused_ each choice that it knows to be still in use.
    std::uint32_t pick_number(Kind kind) {
        if (kind == kSend) {
            // Mostly an idle worker, but not always: a worker number may be
            // taken while an earlier delivery with that number is still open.
            if (rng_.chance(20000) && !active_.empty()) {
                // Samples open sessions at random instead of searching them all. If none of the
                // eight is a delivery, the ordinary choice below is made.
                for (int tries = 0; tries < 8; ++tries) {
                    const Session& o = pool_[active_[rng_.below(active_.size())]];
                    if (o.kind == kSend) {
                        ++reused_;
                        return o.number;
                    }
                }
            }
            std::uint32_t w = rng_.below(100);
            // One second try for an idle worker; if that one is busy too, it is taken anyway and
            // counted as reused.
            if (worker_busy_[w] != 0) w = rng_.below(100);
            if (worker_busy_[w] != 0) ++reused_;
            return w;
        }
        // In half a percent of the cases a number that is still open is used again.
        // --unique-numbers turns this off, so there the counter alone hands out the numbers.
        if (!opt_.unique_numbers && rng_.chance(5000) && !active_.empty()) {
            for (int tries = 0; tries < 16; ++tries) {
                const Session& o = pool_[active_[rng_.below(active_.size())]];
                if (o.kind == kind) {
                    ++reused_;
                    return o.number;
                }
            }
        }
        return next_number(kind);
    }

    // Length of a session that ends normally.
    std::uint64_t long_tail_duration(bool pop) {
        // A draw out of 1000 picks the band. For POP the shares are 10, 60, 22, 6 and 2 percent,
        // for the others 10, 65, 20, 4 and 1, so a few sessions stay open for hours and overlap a
        // great many others.
        const std::uint32_t r = rng_.below(1000);
        if (r < 100) return rng_.below(1000);                          // same second, mostly
        if (r < (pop ? 700u : 750u)) return rng_.range(1000, 30000);   // up to half a minute
        if (r < (pop ? 920u : 950u)) return rng_.range(30000, 600000); // up to ten minutes
        if (r < (pop ? 980u : 990u)) return rng_.range(600000, 3600000);
        return rng_.range(3600000, 6 * 3600000);                       // hours
    }

    std::uint64_t reject_duration() {
        // Seven in ten refusals are over within 0.9 seconds, the rest take one to five.
        return rng_.below(10) < 7 ? rng_.below(900) : rng_.range(1000, 5000);
    }

    std::uint64_t send_duration(const Session& s) {
        // A connection that timed out has to look like one: at least half a minute between its
        // start and end lines.
        if (s.end == 1 && s.fail_kind == 1) return rng_.range(30000, 120000);  // timed out
        const std::uint32_t r = rng_.below(100);
        if (r < 20) return rng_.below(1000);
        if (r < 90) return rng_.range(1000, 20000);
        if (r < 99) return rng_.range(20000, 300000);
        return rng_.range(300000, 3600000);
    }

    void add(Session& s, Step step) {
        // Steps beyond the array are dropped without notice, so a longer script would lose its
        // last lines; kMaxSteps has to grow with the scripts.
        if (s.nsteps < kMaxSteps) s.script[s.nsteps++] = step;
    }

    void smtp_transaction(Session& s) {
        add(s, kMail);
        add(s, kOk);
        // Three times in four there is a single recipient; otherwise one to four, as the extra
        // draw gives 0 to 3.
        const std::uint32_t rcpts = 1 + (rng_.below(4) == 0 ? rng_.below(4) : 0);
        for (std::uint32_t i = 0; i < rcpts; ++i) {
            add(s, kRcpt);
            add(s, rng_.below(12) == 0 ? kRcptBad : kOk);
        }
        add(s, kData);
        add(s, kDataGo);
        add(s, kQueued);
    }

    void build_smtp_script(Session& s) {
        s.nsteps = 0;
        const bool submission = s.kind == kSubmission;
        switch (s.end) {
            case 1:  // access denied: after the envelope starts, or at once
                if (rng_.below(2) == 0) {
                    add(s, kGreet);
                    add(s, kEhlo);
                    add(s, kEhloReply);
                    // Stops after MAIL FROM, so the refusal in the end line reads as the server's
                    // answer to it.
                    add(s, kMail);
                }
                return;
            case 2:  // user limit, 571 and rejected clients: before anything else
            case 4:
            case 6:
                return;
            case 3:
                if (rng_.below(2) == 0) {
                    add(s, kGreet);
                    add(s, kEhlo);
                }
                return;
            default:
                break;
        }
        // Only the normal end (0) and out of memory (5) get this far.
        add(s, kGreet);
        add(s, kEhlo);
        add(s, kEhloReply);
        add(s, kEhloReplySize);
        // Submission goes through TLS and a login every time, incoming mail through TLS one time
        // in three and without a login. After TLS the client greets again, as SMTP requires the
        // earlier greeting to be forgotten.
        if (submission || rng_.below(3) == 0) {
            add(s, kStartTls);
            add(s, kTlsGo);
            add(s, kEhlo);
            add(s, kEhloReply);
        }
        if (submission) {
            add(s, kAuth);
            add(s, kAuthOk);
        }
        smtp_transaction(s);
        if (rng_.below(7) == 0) {
            add(s, kRset);
            add(s, kOk);
            smtp_transaction(s);
        }
        add(s, kQuit);
        add(s, kBye);
        // Cuts the finished script at any point, from no line at all to the whole of it, so memory
        // can run out anywhere in the session.
        if (s.end == 5) s.nsteps = static_cast<std::uint8_t>(rng_.below(s.nsteps + 1u));  // out of memory
    }

    void build_pop_script(Session& s) {
        s.nsteps = 0;
        if (s.end == 2) return;  // user limit: at once
        add(s, kPopGreet);
        add(s, kPopUser);
        add(s, kPopOk);
        if (s.end == 3 && rng_.below(2) == 0) return;
        add(s, kPopPass);
        // Access denied, and half of the temporary failures, stop here, so their end line takes
        // the place of the answer to PASS.
        if (s.end != 0) return;
        add(s, kPopLoginOk);
        add(s, kPopStat);
        add(s, kPopStatReply);
        // The same msgid % 5 is printed in the login and STAT replies, so the number of RETR
        // commands matches what the server announced.
        const std::uint32_t count = static_cast<std::uint32_t>(s.msgid % 5);
        for (std::uint32_t i = 0; i < count; ++i) {
            add(s, kPopRetr);
            add(s, kPopRetrReply);
            if (rng_.below(3) != 0) {
                add(s, kPopDele);
                add(s, kPopDeleReply);
            }
        }
        add(s, kPopQuit);
        add(s, kPopBye);
    }

    void build_send_script(Session& s) {
        s.nsteps = 0;
        add(s, kDConnect);
        if (s.end == 1) {
            s.fail_kind = static_cast<std::uint8_t>(rng_.below(4));
            // Without a connection there is no conversation, so these two write the connection
            // attempt and then the end line.
            if (s.fail_kind <= 1) return;  // host not found, timed out
            add(s, kDConnected);
            add(s, kDGreet);
            add(s, kDEhlo);
            add(s, kDEhloReply);
            add(s, kDMail);
            add(s, kDOk);
            add(s, kDRcpt);  // refused or mailbox full
            return;
        }
        add(s, kDConnected);
        add(s, kDGreet);
        add(s, kDEhlo);
        add(s, kDEhloReply);
        add(s, kDMail);
        add(s, kDOk);
        add(s, kDRcpt);
        add(s, kDOk);
        add(s, kDData);
        add(s, kDDataGo);
        add(s, kDSending);
        add(s, kDAccepted);
        add(s, kDQuit);
    }

    void schedule_next(std::uint32_t slot) {
        const Session& s = pool_[slot];
        const std::int64_t remaining = s.end_ms - now_ms_;
        // A script with three steps to go gives 4: the three lines and the end.
        const std::int64_t left = s.nsteps - s.step + 1;  // events left, the end included
        std::int64_t gap = remaining;
        if (left > 1 && remaining > 0) {
            // Draws evenly from 0 to twice the average gap. With 12000 ms and 4 events left that
            // is 0 to 6000, 3000 on average, so the lines spread over the session. The last event
            // takes all that remains and falls exactly on end_ms.
            gap = static_cast<std::int64_t>(rng_.below(static_cast<std::uint64_t>(2 * remaining / left + 1)));
            gap = std::min(gap, remaining);
        }
        // When no time is left, the remaining lines follow in the same millisecond. They keep
        // their order, as each is scheduled only after the one before it was written.
        schedule(now_ms_ + std::max<std::int64_t>(gap, 0), slot);
    }

    void session_event(std::uint32_t slot) {
        Session& s = pool_[slot];
        char label[7];
        if (s.step < s.nsteps) {
            session_label(s, label);
            char* p = begin(label);
            p = chatter(s, s.script[s.step++], p);
            finish(p);
            schedule_next(slot);
            return;
        }
        // The slot is given back either way; only the line is left out, so nothing in the log
        // shows that the session is over.
        if (s.no_end) {
            ++never_ended_;
        } else {
            session_label(s, label);
            char* p = begin(label);
            p = end_text(s.kind, s.end, s, p);
            finish(p);
        }
        release(slot);
    }

    void release(std::uint32_t slot) {
        Session& s = pool_[slot];
        // Undoes the count made in start_session. It has to happen while the slot still holds the
        // kind and number of this session.
        if (s.kind == kSend) --worker_busy_[s.number];
        // The last entry of active_ moves into the gap and is told its new place, so removal takes
        // the same time however many sessions are open. If the session is the last entry itself,
        // the moves change nothing.
        const std::uint32_t moved = active_.back();
        active_[s.active_index] = moved;
        pool_[moved].active_index = s.active_index;
        active_.pop_back();
        free_.push_back(slot);
    }

    char* end_text(Kind kind, std::uint8_t end, const Session& s, char* p) {
        if (kind == kPop) return put(p, kPopEnds[end].text);
        if (kind != kSend) return put(p, kSmtpEnds[end].text);
        // Deliveries add the recipient or the reason, so their text is put together here and
        // kSendEnds is not used for it.
        if (end == 0) {
            p = put(p, "Delivered to ");
            p = put(p, kUsers[s.ruser]);
            *p++ = '@';
            return put(p, kRemoteDomains[s.rdom]);
        }
        switch (s.fail_kind) {
            case 0: return put(p, "Failed: host not found");
            case 1: return put(p, "Failed: connection timed out");
            case 2: return put(p, "Failed: 550 mailbox unavailable");
            default: return put(p, "Failed: 452 mailbox full, will retry");
        }
    }

    char* chatter(Session& s, Step step, char* p) {
        // In the text ">" marks what this mail server sends and "<" what it receives, so the signs
        // swap between incoming sessions and deliveries. There is no default, so a compiler can
        // point out a Step without a text.
        switch (step) {
            case kGreet:
                return put(p, s.kind == kSubmission ? "> 220 mail.example.com ESMTP submission ready"
                                                    : "> 220 mail.example.com ESMTP ready");
            case kEhlo:
                p = put(p, "< EHLO ");
                return put(p, kClientHosts[s.host]);
            case kEhloReply:
                p = put(p, "> 250-mail.example.com Hello ");
                return put(p, kClientHosts[s.host]);
            case kEhloReplySize: return put(p, "> 250 SIZE 52428800");
            case kStartTls: return put(p, "< STARTTLS");
            case kTlsGo: return put(p, "> 220 Ready to start TLS");
            case kAuth: return put(p, "< AUTH PLAIN ********");
            case kAuthOk: return put(p, "> 235 Authentication successful");
            case kMail:
                p = put(p, "< MAIL FROM:<");
                p = put(p, kUsers[s.user]);
                *p++ = '@';
                // Submitted mail goes from a local sender to remote recipients, and incoming mail
                // the other way round; the recipient lines below mirror this choice.
                p = put(p, s.kind == kSubmission ? kLocalDomains[s.ldom] : kRemoteDomains[s.rdom]);
                return put(p, ">");
            case kOk: return put(p, "> 250 OK");
            case kRcpt:
                p = put(p, "< RCPT TO:<");
                // Drawn anew for each line, so the recipients of one message usually differ.
                p = put(p, kUsers[rng_.below(kUsers.size())]);
                *p++ = '@';
                p = put(p, s.kind == kSubmission ? kRemoteDomains[rng_.below(kRemoteDomains.size())]
                                                 : kLocalDomains[s.ldom]);
                return put(p, ">");
            case kRcptBad: return put(p, "> 550 No such user here");
            case kData: return put(p, "< DATA");
            case kDataGo: return put(p, "> 354 Start mail input; end with <CRLF>.<CRLF>");
            case kQueued:
                p = put(p, "> 250 OK queued as ");
                return put_u(p, s.msgid + rng_.below(1000));
            case kRset: return put(p, "< RSET");
            case kQuit: return put(p, "< QUIT");
            case kBye: return put(p, "> 221 mail.example.com closing connection");
            case kPopGreet: return put(p, "> +OK POP3 server ready");
            case kPopUser:
                p = put(p, "< USER ");
                return put(p, kUsers[s.user]);
            case kPopOk: return put(p, "> +OK");
            case kPopPass: return put(p, "< PASS ********");
            case kPopLoginOk:
                p = put(p, "> +OK ");
                p = put_u(p, s.msgid % 5);
                return put(p, " messages");
            case kPopStat: return put(p, "< STAT");
            case kPopStatReply:
                p = put(p, "> +OK ");
                p = put_u(p, s.msgid % 5);
                *p++ = ' ';
                // The total is the number of messages times one size, so an empty mailbox reports
                // 0 messages and 0 bytes.
                return put_u(p, (s.msgid % 5) * (1000 + s.msgid % 90000));
            case kPopRetr:
                p = put(p, "< RETR ");
                return put_u(p, ++s.pop_msg);
            case kPopRetrReply:
                p = put(p, "> +OK ");
                p = put_u(p, 500 + rng_.below(80000));
                return put(p, " octets");
            case kPopDele:
                p = put(p, "< DELE ");
                return put_u(p, s.pop_msg);
            case kPopDeleReply:
                p = put(p, "> +OK message ");
                p = put_u(p, s.pop_msg);
                return put(p, " deleted");
            case kPopQuit: return put(p, "< QUIT");
            case kPopBye: return put(p, "> +OK Bye");
            case kDConnect:
                p = put(p, "Connecting to mx");
                p = put_u(p, 1 + s.msgid % 3);
                *p++ = '.';
                return put(p, kRemoteDomains[s.rdom]);
            case kDConnected:
                p = put(p, "Connected to ");
                return put_ip(p, s.ip);
            case kDGreet:
                p = put(p, "< 220 mx.");
                p = put(p, kRemoteDomains[s.rdom]);
                return put(p, " ESMTP");
            case kDEhlo: return put(p, "> EHLO mail.example.com");
            case kDEhloReply: return put(p, "< 250 8BITMIME");
            case kDMail:
                p = put(p, "> MAIL FROM:<");
                p = put(p, kUsers[s.user]);
                *p++ = '@';
                p = put(p, kLocalDomains[s.ldom]);
                return put(p, ">");
            case kDOk: return put(p, "< 250 OK");
            case kDRcpt:
                p = put(p, "> RCPT TO:<");
                p = put(p, kUsers[s.ruser]);
                *p++ = '@';
                p = put(p, kRemoteDomains[s.rdom]);
                return put(p, ">");
            case kDData: return put(p, "> DATA");
            case kDDataGo: return put(p, "< 354 Go ahead");
            case kDSending:
                p = put(p, "Sending message ");
                p = put_u(p, s.msgid);
                p = put(p, " (");
                p = put_u(p, 300 + s.msgid % 200000);
                return put(p, " bytes)");
            case kDAccepted: return put(p, "< 250 2.0.0 Accepted");
            case kDQuit: return put(p, "> QUIT");
        }
        return p;
    }

    // An end line for a session that never started.
    void orphan_end() {
        // Takes the kinds in their usual shares: a draw of 35 leaves 25 after M and 5 after P, and
        // 5 is below 40, so it is S. The shares add up to 100, so the loop finds a kind for every
        // draw.
        std::uint32_t r = rng_.below(100);
        Kind kind = kSmtp;
        for (int k = 0; k < kKinds; ++k) {
            if (r < kKindShare[k]) {
                kind = static_cast<Kind>(k);
                break;
            }
            r -= static_cast<std::uint32_t>(kKindShare[k]);
        }
        // A temporary that fills only what end_text reads. It takes no slot, is not in active_ and
        // does not count as started.
        Session s{};
        s.kind = kind;
        s.ruser = static_cast<std::uint8_t>(rng_.below(kUsers.size()));
        s.rdom = static_cast<std::uint8_t>(rng_.below(kRemoteDomains.size()));
        s.fail_kind = static_cast<std::uint8_t>(rng_.below(4));
        char label[7];
        if (kind == kSend) {
            std::uint32_t w = rng_.below(100);
            // Looks for a worker without an open delivery, whose end this line would otherwise
            // seem to be. It gives up after eight more draws and takes the last one.
            for (int tries = 0; tries < 8 && worker_busy_[w] != 0; ++tries) w = rng_.below(100);
            send_label(label, w);
            s.end = pick_end(rng_, kSendEnds);
        } else {
            // Skip a number, so that no session with it ever starts.
            number_label(label, kKindLetter[kind], next_number(kind));
            s.end = kind == kPop ? pick_end(rng_, kPopEnds) : pick_end(rng_, kSmtpEnds);
        }
        ++orphans_;
        char* p = begin(label);
        p = end_text(kind, s.end, s, p);
        finish(p);
    }

    // ---- lines with labels the analyser ignores ----

    void banner() {
        static constexpr std::array<std::string_view, 7> kBanner = {
            "Mail server starting",
            "Loading configuration from /etc/mail/server.conf",
            "Listening on port 25 (SMTP)",
            "Listening on port 587 (submission)",
            "Listening on port 110 (POP)",
            "Delivery workers: 100",
            "Sorter: processing queue",
        };
        for (std::size_t i = 0; i < kBanner.size() && !done_; ++i) {
            char* p = begin(i + 1 == kBanner.size() ? "Sorter " : "Setup  ");
            finish(put(p, kBanner[i]));
        }
    }

    // A start or end text, written under a label that does not count.
    char* lookalike(char* p) {
        switch (rng_.below(4)) {
            case 0:
                p = put(p, "New client from ");
                return put_ip(p, random_ip(rng_));
            case 1: return put(p, "End of session");
            case 2: return put(p, "Attempting to send message 42 to example.net");
            default: return put(p, "Delivered to info@example.org");
        }
    }

    void background_line() {
        char label[7];
        // One draw out of 100 picks the sort of line by running limits: up to 30 the sorter, up to
        // 50 the online labels, and so on. To change a share, all later limits have to move with
        // it.
        const std::uint32_t r = rng_.below(100);
        char* p;
        if (r < 30) {
            p = begin("Sorter ");
            switch (rng_.below(3)) {
                case 0: p = put(p, "Sorter: processing queue"); break;
                case 1:
                    p = put(p, "Sorter: ");
                    p = put_u(p, rng_.below(40));
                    p = put(p, " messages in queue");
                    break;
                default:
                    p = put(p, "Sorter: message ");
                    p = put_u(p, rng_.range(1000, 9999999));
                    p = put(p, " moved to outgoing queue");
                    break;
            }
        } else if (r < 50) {
            std::memcpy(label, "Online", 6);
            // Picks one of five characters, so that the label is sometimes not a number at the
            // end.
            label[6] = "1234A"[rng_.below(5)];
            p = begin(label);
            if (rng_.below(5) == 0) {
                p = lookalike(p);
            } else {
                p = put(p, "Users online: ");
                p = put_u(p, active_.size());
            }
        } else if (r < 55) {
            p = begin("Setup  ");
            p = put(p, rng_.below(2) == 0 ? "Configuration reloaded" : "Certificate for mail.example.com valid for 61 days");
        } else if (r < 65) {
            std::memcpy(label, "Ldap00", 6);
            label[6] = static_cast<char>('1' + rng_.below(4));
            p = begin(label);
            p = put(p, "Lookup uid=");
            p = put(p, kUsers[rng_.below(kUsers.size())]);
            p = put(p, " succeeded (");
            p = put_u(p, 1 + rng_.below(40));
            p = put(p, " ms)");
        } else if (r < 73) {
            if (rng_.below(2) == 0) {
                // Blanks are part of these labels: each must still fill seven characters.
                p = begin(" Timer ");
                p = put(p, "Timer tick");
            } else {
                p = begin("  Stats");
                p = rng_.below(4) == 0 ? lookalike(p) : put(p, "Statistics written to /var/log/mail/stats");
            }
        } else if (r < 80) {
            p = begin(rng_.below(2) == 0 ? "*Notice" : "*Alert ");
            p = put(p, "Disk space low on /var/spool/mail (");
            p = put_u(p, 2 + rng_.below(9));
            p = put(p, "% free)");
        } else if (r < 90) {
            // A capital and six digits, the very shape of a session label, but with letters that
            // no session uses.
            number_label(label, "XAF"[rng_.below(3)], static_cast<std::uint32_t>(rng_.below(1000000)));
            p = begin(label);
            p = rng_.below(3) == 0 ? lookalike(p) : put(p, "Filter check passed");
        } else {
            // Session letters in lower case: a reader of the log that ignores case would take
            // these for sessions, and half of them carry a start or end text.
            number_label(label, "smp"[rng_.below(3)], static_cast<std::uint32_t>(rng_.below(1000000)));
            p = begin(label);
            p = rng_.below(2) == 0 ? lookalike(p) : put(p, "> 250 OK");
        }
        finish(p);
    }

    // ---- hostile records ----

    static constexpr std::uint32_t kHostilePerMillion = 8000;     // damaged lines
    static constexpr std::uint32_t kStandalonePerMillion = 2000;  // extra junk records

    void fill_pattern() {
        static constexpr std::string_view kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        pattern_.resize(kPatternSize);
        // Filled once, so that over-long lines can be copied out of it instead of being drawn byte
        // by byte.
        for (std::size_t i = 0; i < kPatternSize; ++i) pattern_[i] = kAlphabet[rng_.below(kAlphabet.size())];
    }
    static constexpr std::size_t kPatternSize = 64 << 10;

    static char* insert_at(char* at, char* end, char c) {
        // The two ranges overlap, so this has to be memmove. With at == end nothing moves and the
        // character is simply appended.
        std::memmove(at + 1, at, static_cast<std::size_t>(end - at));
        *at = c;
        return end + 1;
    }

    // Replaces [at, at + old_len) of the record ending at end by text.
    static char* replace_at(char* at, std::size_t old_len, char* end, std::string_view text) {
        // Moves the rest of the record first, in either direction: replacing 2 bytes by 10 makes
        // it 8 longer, and an empty text removes the bytes.
        std::memmove(at + text.size(), at + old_len, static_cast<std::size_t>(end - (at + old_len)));
        std::memcpy(at, text.data(), text.size());
        return end + text.size() - old_len;
    }

    // A position inside the message, or anywhere past the first byte.
    char* message_pos(char* p) {
        char* msg = record_start_ + 29;
        // One time in ten the place may be in the timestamp or label. The first byte is left out,
        // which keeps byte 26 from opening a line.
        if (rng_.below(10) == 0) return record_start_ + 1 + rng_.below(static_cast<std::uint64_t>(p - record_start_ - 1));
        return msg + rng_.below(static_cast<std::uint64_t>(p - msg) + 1);
    }

    char* damage(char* p, bool& odd_end) {
        char* rs = record_start_;
        // One of eight cases is drawn; bad dates own two of them and so are twice as frequent as
        // the others.
        switch (rng_.below(8)) {
            case 0:  // CR inside the line
                // The start text sits at offset 29, so offset 32 is right behind "New": half the
                // time the CR splits exactly the words that mark a start.
                if (std::memcmp(rs + 29, "New client", 10) == 0 && rng_.below(2) == 0)
                    return insert_at(rs + 32, p, '\r');
                return insert_at(message_pos(p), p, '\r');
            case 1:  // NUL in the timestamp, the label or the message
                switch (rng_.below(3)) {
                    case 0: rs[rng_.below(19)] = '\0'; return p;
                    // Offsets 20 to 26 are the seven characters of the label.
                    case 1: rs[20 + rng_.below(7)] = '\0'; return p;
                    default: return insert_at(message_pos(p), p, '\0');
                }
            case 2:  // byte 26, never first
                return insert_at(message_pos(p), p, '\x1a');
            case 3:
            case 4:
                return bad_date(rs, p);
            case 5:  // short line
                // Keeps 1 to 29 bytes, so the cut falls before the message, inside the label or
                // the timestamp or just behind the two blanks.
                return rs + 1 + rng_.below(29);
            case 6: {  // over-long line
                const std::size_t len = static_cast<std::size_t>(p - rs);
                // Most go a little past 520 bytes and one in sixteen reaches 10000 to 60000, well
                // inside the record size that Output allows for. A line that is already as long as
                // the draw is left alone.
                std::size_t want = rng_.below(16) == 0 ? rng_.range(10000, 60000) : rng_.range(520, 1100);
                if (want <= len) return p;
                want -= len;
                while (want > 0) {
                    const std::size_t n = std::min(want, kPatternSize);
                    std::memcpy(p, pattern_.data(), n);
                    p += n;
                    want -= n;
                }
                return p;
            }
            default:
                // The text stays whole; line_end then picks a terminator other than the log's
                // usual one.
                odd_end = true;
                return p;
        }
    }

    char* bad_date(char* rs, char* p) {
        // The cases overwrite or replace fields at fixed offsets: year 0, month 5, day 8, hour 11,
        // minute 14, second 17. All but the two longer numbers and the shorter year keep the
        // record's length.
        switch (rng_.below(14)) {
            case 0: std::memcpy(rs + 5, "13", 2); return p;
            case 1: std::memcpy(rs + 8, "32", 2); return p;
            // 2019 was not a leap year, so only a check against the calendar can find this one.
            case 2: std::memcpy(rs, "2019-02-29", 10); return p;
            case 3: std::memcpy(rs + 17, "60", 2); return p;
            case 4: std::memcpy(rs + 14, "60", 2); return p;
            case 5: std::memcpy(rs + 11, "24", 2); return p;
            case 6: std::memcpy(rs, "0000", 4); return p;
            case 7: std::memcpy(rs + 5, "00", 2); return p;
            case 8: std::memcpy(rs + 8, "00", 2); return p;
            case 9: return replace_at(rs, 2, p, "");                // two-digit year
            case 10: return replace_at(rs, 4, p, "99999999999");    // year past 32 bits
            // This is 2^32 + 1: a reader that keeps only 32 bits would see day 1 and accept the
            // date.
            case 11: return replace_at(rs + 8, 2, p, "4294967297"); // day past 32 bits
            case 12: rs[6] = 'X'; return p;
            default: std::memcpy(rs, "2023/04/31T", 11); return p;
        }
    }

    void standalone_junk() {
        // Writes straight to the output without begin() or finish(), so these records have no
        // timestamp, are not damaged further and cannot set off more junk.
        char* p = out_.data() + out_.pos;
        if (rng_.below(2) == 0) {  // empty line
            commit(line_end(p, false));
            return;
        }
        const std::uint32_t n = 1 + rng_.below(300);
        for (std::uint32_t i = 0; i < n; ++i) {
            // No LF, so the record stays one line, and no byte 26, which
            // would end the log for the analyser if it came first on a line.
            char c = static_cast<char>(rng_.next() >> 56);
            if (c == '\n') c = '\t';
            if (c == '\x1a') c = '\x1b';
            *p++ = c;
        }
        commit(line_end(p, false));
    }

    // ---- state ----

    const Options& opt_;
    Output& out_;
    Rng rng_;

    // The sessions themselves; the other lists and the events hold only indices into it.
    std::vector<Session> pool_;
    std::vector<std::uint32_t> free_;
    // The slots of the open sessions, in no order, from which pick_number samples and whose size
    // is the number of users online.
    std::vector<std::uint32_t> active_;
    std::vector<Event> heap_;
    std::uint64_t seq_ = 0;

    std::int64_t base_ms_ = 0;
    // The time of the event being handled. It does not go back, even when the printed clock does.
    std::int64_t now_ms_ = 0;
    std::int64_t clock_offset_ = 0;
    bool clock_set_back_ = false;
    // This value and the next match no real second or day, so the first record fills in the whole
    // of ts_.
    std::int64_t cached_sec_ = INT64_MIN;
    std::int64_t cached_day_ = INT64_MIN;
    char ts_[19] = {};

    std::array<std::uint32_t, kKinds> counter_{};
    // A count and not a flag, since several open deliveries can hold the same worker number.
    std::array<std::uint16_t, 100> worker_busy_{};
    std::array<std::uint64_t, kKinds> arrival_mean_ms_{};
    std::uint64_t background_mean_ms_ = 1000;
    std::uint64_t orphan_mean_ms_ = 1000;

    std::string pattern_;
    // Only meaningful from begin() to the commit of the same record.
    char* record_start_ = nullptr;
    bool eof_record_ = false;
    bool eof_written_ = false;
    std::uint64_t half_at_ = 0;
    std::uint64_t eof_at_ = 0;

    bool done_ = false;
    std::uint64_t records_ = 0;
    std::array<std::uint64_t, kKinds> started_{};
    std::uint64_t never_ended_ = 0;
    std::uint64_t orphans_ = 0;
    std::uint64_t reused_ = 0;
    std::uint32_t peak_open_ = 0;
};

// The log that defeats a pairing search that walks the list: S = lines / 100
// SMTP sessions start, then end lines whose numbers no start carries, then
// the ends of the S sessions. A walk from the tail for each unknown number
// visits every listed record, so its cost grows with the square of the log,
// while every one of the S sessions pairs.
void write_unmatched_ends(const Options& o, Output& out) {
    // For 10000 lines this is 100 sessions and 9800 unknown ends. Below 100 lines there are no
    // sessions, and every line is an end without a start.
    const std::uint64_t sessions = o.lines / 100;
    const std::uint64_t unknown = o.lines - 2 * sessions;
    // How many six-digit numbers lie above those of the sessions; the ends without a start go
    // round within them.
    const std::uint64_t span = 999999 - sessions;
    char ts[19];
    std::int64_t shown = INT64_MIN;
    std::uint64_t i = 0;
    auto line = [&](std::uint64_t number, std::string_view message) {
        // --rate R puts line i at second i / R of the log.
        const std::int64_t sec = o.start + static_cast<std::int64_t>(i * 1000 / o.rate_milli);
        // Works the timestamp out again only when the second changes, as most neighbouring lines
        // share one at higher rates.
        if (sec != shown) {
            const std::int64_t day = floor_div(sec, 86400);
            const auto sod = static_cast<unsigned>(sec - day * 86400);
            std::int64_t y;
            unsigned m, d;
            civil_from_days(day, y, m, d);
            put_pad(ts, static_cast<std::uint64_t>(y), 4);
            ts[4] = '-';
            two_digits(ts + 5, m);
            ts[7] = '-';
            two_digits(ts + 8, d);
            ts[10] = ' ';
            two_digits(ts + 11, sod / 3600);
            ts[13] = ':';
            two_digits(ts + 14, sod / 60 % 60);
            ts[16] = ':';
            two_digits(ts + 17, sod % 60);
            shown = sec;
        }
        // Worked out anew for every line, because the flush at the end of the previous one may
        // have emptied the buffer.
        char* p = out.data() + out.pos;
        p = put(p, std::string_view(ts, 19));
        p = put(p, " S");
        p = put_pad(p, number, 6);
        p = put(p, "  ");
        p = put(p, message);
        if (!o.lf) *p++ = '\r';
        *p++ = '\n';
        out.pos = static_cast<std::size_t>(p - out.data());
        out.maybe_flush();
        ++i;
    };
    for (std::uint64_t k = 1; k <= sessions; ++k) line(k, "New client from 192.0.2.7");
    // With 100 sessions the numbers run from 101 to 999999 and then start at 101 again, so none of
    // them belongs to a session.
    for (std::uint64_t k = 0; k < unknown; ++k) line(sessions + 1 + k % span, "End of session");
    // The real ends come last, so all the sessions stay open while the unknown ends are read.
    for (std::uint64_t k = 1; k <= sessions; ++k) line(k, "End of session");
    out.flush();
    if (o.stats) {
        std::fprintf(stderr,
                     "records %llu, bytes %llu, log time %lld s\n"
                     "sessions started: M 0, P 0, S %llu, Send_ 0\n"
                     "never ended 0, ends without start %llu, numbers reused while open 0\n"
                     "most sessions open at once %llu\n",
                     static_cast<unsigned long long>(i), static_cast<unsigned long long>(out.total()),
                     static_cast<long long>(i == 0 ? 0 : (i - 1) * 1000 / o.rate_milli),
                     static_cast<unsigned long long>(sessions), static_cast<unsigned long long>(unknown),
                     static_cast<unsigned long long>(sessions));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Options are checked before the file is opened, so a mistake on the command line does not
    // empty an existing file.
    const Options opt = parse_args(argc, argv);
    int fd = 1;
    if (!opt.out.empty()) {
        fd = ::open(opt.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) fail("cannot open " + opt.out + ": " + std::strerror(errno));
    }
    Output out(fd);
    if (opt.unmatched_ends) {
        write_unmatched_ends(opt, out);
        // Some file systems report a failed write only on closing, so the result is checked here
        // too. Standard output was not opened here and is left open.
        if (fd != 1 && ::close(fd) != 0) fail("close failed: " + std::string(std::strerror(errno)));
        return 0;
    }
    Generator gen(opt, out);
    // The target is tested after a record is written, so run() would write one even for a target
    // of 0; skipping it gives an empty log.
    if (opt.by_size ? opt.size > 0 : opt.lines > 0) gen.run();
    // Comes after run(), when the counters are final, and goes to standard error, so it cannot mix
    // with a log on standard output.
    if (opt.stats) gen.print_stats();
    if (fd != 1 && ::close(fd) != 0) fail("close failed: " + std::string(std::strerror(errno)));
    return 0;
}

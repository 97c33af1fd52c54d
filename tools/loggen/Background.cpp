/*
 * Each line is written the same way: Begin takes a seven-character label and returns where the
 * text goes, the Put helpers move that pointer on, and Finish receives the end. WriteBanner does
 * this for a fixed table, while WriteBackgroundLine lets the random draws choose label and text.
 * About 13 in 100 background lines carry a session's start or end text under a label that does not
 * count.
 */
#include "Background.h"

#include <cstring>
#include <iterator>
#include <string_view>

#include "RawText.h"
#include "Wording.h"

namespace loggen {

namespace {

// A start or end text, for a label that does not count.
char* PutLookalike(Rng& rng, char* p) {
  switch (rng.Below(4)) {
    case 0: return PutIp(Put(Put(p, texts::ClientStart), ClientStartTail), RandomIp(rng));
    case 1: return Put(p, texts::SmtpEnds[0]);
    case 2: return Put(Put(Put(p, texts::DeliveryStart), DeliveryStartTail), "42 to example.net");
    default: return Put(Put(p, texts::DeliveryEnds[0]), " to info@example.org");
  }
}

// A letter and six digits that name no session: another letter, or a
// lower-case one.
void LookalikeLabel(Rng& rng, char* label, const char* letters) {
  // Below 1000000 keeps the number within six digits. `letters` must hold at least three
  // characters, since the index runs from 0 to 2.
  const auto number = static_cast<uint32_t>(rng.Below(1000000));
  NumberLabel(label, letters[rng.Below(3)], number);
}

}  // namespace

void WriteBanner(RecordWriter& records) {
  static constexpr std::string_view kBanner[] = {
      "Mail server starting",
      "Loading configuration from /etc/mail/server.conf",
      "Listening on port 25 (SMTP)",
      "Listening on port 587 (submission)",
      "Listening on port 110 (POP)",
      "Delivery workers: 100",
      "Sorter: processing queue",
  };
  // `done` is checked before each line, so the banner can stop part way.
  for (size_t i = 0; i < std::size(kBanner) && !records.done; ++i) {
    // Only the last entry is the sorter's. Both labels are padded to seven characters.
    char* p = records.Begin(i + 1 == std::size(kBanner) ? "Sorter " : "Setup  ");
    records.Finish(Put(p, kBanner[i]));
  }
}

void WriteBackgroundLine(Rng& rng, RecordWriter& records, size_t openSessions) {
  char label[7];
  // One draw splits the lines by cumulative bounds: r = 52 is not below 50 but is below 55, so it
  // gives a Setup line. A changed bound also changes the share of the next branch.
  const uint32_t r = rng.Below(100);
  char* p;
  if (r < 30) {
    p = records.Begin("Sorter ");
    switch (rng.Below(3)) {
      case 0: p = Put(p, "Sorter: processing queue"); break;
      case 1: p = Put(PutDecimal(Put(p, "Sorter: "), rng.Below(40)), " messages in queue"); break;
      default:
        p = Put(PutDecimal(Put(p, "Sorter: message "), rng.Range(1000, 9999999)), " moved to outgoing queue");
        break;
    }
  } else if (r < 50) {
    std::memcpy(label, "Online", 6);
    // This fills the seventh and last byte. The label has no terminating null, so its length must
    // be known to whoever reads it.
    label[6] = "1234A"[rng.Below(5)];
    p = records.Begin(label);
    p = rng.Below(5) == 0 ? PutLookalike(rng, p) : PutDecimal(Put(p, "Users online: "), openSessions);
  } else if (r < 55) {
    p = records.Begin("Setup  ");
    p = Put(p, rng.Below(2) == 0 ? "Configuration reloaded" : "Certificate for mail.example.com valid for 61 days");
  } else if (r < 65) {
    std::memcpy(label, "Ldap00", 6);
    label[6] = static_cast<char>('1' + rng.Below(4));
    p = records.Begin(label);
    p = Put(Put(p, "Lookup uid="), Users[rng.Below(std::size(Users))]);
    p = Put(PutDecimal(Put(p, " succeeded ("), 1 + rng.Below(40)), " ms)");
  } else if (r < 73) {
    if (rng.Below(2) == 0) {
      p = Put(records.Begin(" Timer "), "Timer tick");
    } else {
      p = records.Begin("  Stats");
      p = rng.Below(4) == 0 ? PutLookalike(rng, p) : Put(p, "Statistics written to /var/log/mail/stats");
    }
  } else if (r < 80) {
    p = records.Begin(rng.Below(2) == 0 ? "*Notice" : "*Alert ");
    p = Put(PutDecimal(Put(p, "Disk space low on /var/spool/mail ("), 2 + rng.Below(9)), "% free)");
  } else if (r < 90) {
    LookalikeLabel(rng, label, "XAF");
    p = records.Begin(label);
    p = rng.Below(3) == 0 ? PutLookalike(rng, p) : Put(p, "Filter check passed");
  } else {
    LookalikeLabel(rng, label, "smp");
    p = records.Begin(label);
    p = rng.Below(2) == 0 ? PutLookalike(rng, p) : Put(p, "> 250 OK");
  }
  // `p` starts unset, so every branch above must set it through Begin before this call.
  records.Finish(p);
}

}  // namespace loggen

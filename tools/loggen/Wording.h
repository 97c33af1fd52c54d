// Wording: the server's texts that loggen writes. The start and end texts
// begin with those the analyser recognises (sessions/SessionKinds.h, taken
// from there); loggen adds the rest of what the server says, and the names,
// domains and addresses that fill its lines.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "Random.h"
#include "RawText.h"
#include "SessionKinds.h"

namespace loggen {

namespace texts = session_texts;

inline constexpr std::string_view Users[] = {
    "alice", "bob",  "carol", "dave",  "erin",   "frank", "grace", "heidi",  "ivan",   "judy",
    "mallory", "niaj", "oscar", "peggy", "rupert", "sybil", "trent", "victor", "walter", "info"};
inline constexpr std::string_view LocalDomains[] = {
    "example.com", "example.com",       "example.com", "mail.example.com",
    "example.com", "lists.example.com", "example.com", "sales.example.com"};
inline constexpr std::string_view RemoteDomains[] = {
    "example.net",      "example.org",  "example.edu",      "test.example",     "mail.example.net",
    "corp.example.org", "example.info", "shop.example.net", "news.example.org", "partner.example"};
inline constexpr std::string_view ClientHosts[] = {
    "client.example.com",  "laptop.example.net",  "mx1.example.org",   "smtp.example.edu",
    "desktop-17.example.com", "mailer.test.example", "relay.example.net", "localhost",
    "outbound.example.org", "gw.partner.example"};

// "New client from " and "Attempting to send message ".
inline constexpr std::string_view ClientStartTail = " from ";
inline constexpr std::string_view DeliveryStartTail = " send message ";

// An end text: the analyser's text, what the server says after it, and how
// often it closes a session of its kind (per thousand).
struct EndText {
  std::string_view head;
  std::string_view tail;
  uint32_t weight;
};

// Submission and incoming SMTP, in the analyser's order: index 0 is the
// normal end.
inline constexpr EndText SmtpEnds[] = {
    {texts::SmtpEnds[0], "", 900},
    {texts::SmtpEnds[1], "", 25},
    {texts::SmtpEnds[2], " reached, try again later", 15},
    {texts::SmtpEnds[3], "y failure, try again later", 15},
    {texts::SmtpEnds[4], "", 15},
    {texts::SmtpEnds[5], "", 5},
    {texts::SmtpEnds[6], ": address listed at dnsbl.example.net", 25},
};
// The end of a client turned away at the user limit, in SmtpEnds and PopEnds.
inline constexpr uint8_t UserLimitEnd = 2;

inline constexpr EndText PopEnds[] = {
    {texts::PopEnds[0], "", 930},
    {texts::PopEnds[1], "", 40},
    {texts::PopEnds[2], " reached", 15},
    {texts::PopEnds[3], "ily unavailable, try again later", 15},
};
// "Delivered to user@domain"; "Failed" with one of FailureTails.
inline constexpr EndText DeliveryEnds[] = {
    {texts::DeliveryEnds[0], " to ", 920},
    {texts::DeliveryEnds[1], ": ", 80},
};
inline constexpr std::string_view FailureTails[] = {
    "host not found", "connection timed out", "550 mailbox unavailable", "452 mailbox full, will retry"};

template <size_t N>
constexpr uint32_t WeightOf(const EndText (&ends)[N]) {
  uint32_t sum = 0;
  for (const EndText& end : ends) sum += end.weight;
  return sum;
}
static_assert(std::size(SmtpEnds) == std::size(texts::SmtpEnds) &&
                  std::size(PopEnds) == std::size(texts::PopEnds) &&
                  std::size(DeliveryEnds) == std::size(texts::DeliveryEnds),
              "one wording for every end text the analyser knows");
static_assert(SmtpEnds[UserLimitEnd].head == "> 421 User limit" && PopEnds[UserLimitEnd].head == "> -ERR User limit",
              "the user-limit ends");
static_assert(WeightOf(SmtpEnds) == 1000 && WeightOf(PopEnds) == 1000 && WeightOf(DeliveryEnds) == 1000,
              "weights per thousand");

inline char* PutWhole(char* p, const EndText& end) { return Put(Put(p, end.head), end.tail); }

// A session label: a letter and six digits, or "Send_" and a worker's two.
inline void NumberLabel(char* label, char letter, uint32_t number) {
  label[0] = letter;
  PutPadded(label + 1, number, 6);
}
inline void WorkerLabel(char* label, uint32_t worker) {
  Put(label, "Send_");
  PutTwoDigits(label + 5, worker);
}

// The documentation ranges 192.0.2.0/24, 198.51.100.0/24 and 203.0.113.0/24.
inline constexpr uint32_t IpPrefixes[] = {
    (192u << 24) | (0u << 16) | (2u << 8),
    (198u << 24) | (51u << 16) | (100u << 8),
    (203u << 24) | (0u << 16) | (113u << 8)};

inline char* PutIp(char* p, uint32_t ip) {
  p = PutDecimal(p, ip >> 24);
  *p++ = '.';
  p = PutDecimal(p, (ip >> 16) & 255);
  *p++ = '.';
  p = PutDecimal(p, (ip >> 8) & 255);
  *p++ = '.';
  return PutDecimal(p, ip & 255);
}

// A client's address: mostly from the documentation ranges, else anywhere
// but 0.x and the multicast range.
inline uint32_t RandomIp(Rng& rng) {
  if (rng.Below(4) != 0) return IpPrefixes[rng.Below(3)] | (1 + rng.Below(254));
  return ((1 + rng.Below(223)) << 24) | static_cast<uint32_t>(rng.Below(1u << 24));
}

}  // namespace loggen

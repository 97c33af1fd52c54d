// SessionKinds: which kind of session a log line belongs to, and whether it
// opens or closes one. Every decision is an exact, case-sensitive test of
// the head of the label or of the message text. These tests run on nearly
// every line of a log, so they live here, inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "LowLevel.h"

// The kinds in report and CSV order; `ignore` marks a line of no kind.
enum class SessionType : uint8_t { ignore, msa, pop, smtp, smtpout };

inline constexpr size_t SessionTypeCount = 5;

inline constexpr SessionType AllSessionTypes[SessionTypeCount] = {
    SessionType::ignore, SessionType::msa, SessionType::pop, SessionType::smtp,
    SessionType::smtpout};

// The kinds that are analysed, in the order of their report blocks and files.
inline constexpr SessionType AnalysedSessionTypes[4] = {
    SessionType::msa, SessionType::pop, SessionType::smtp, SessionType::smtpout};

constexpr size_t Index(SessionType st) { return static_cast<size_t>(st); }

// True when `tomatch` stands at the head of `str`.
inline bool HeadMatch(std::string_view str, std::string_view tomatch) {
  return str.size() >= tomatch.size() && str.compare(0, tomatch.size(), tomatch) == 0;
}

namespace session_texts {

using namespace std::string_view_literals;

// Clients of the submission, POP and SMTP services are announced alike; an
// outgoing delivery starts with its attempt.
inline constexpr std::string_view ClientStart = "New client"sv;
inline constexpr std::string_view DeliveryStart = "Attempting to"sv;

// Some texts stop inside a word ("Temporar") so that every wording the server
// uses for a temporary refusal matches.
inline constexpr std::string_view SmtpEnds[] = {
    "End of session"sv,      "> 421 Access denied"sv,      "> 421 User limit"sv,
    "> 421 Temporar"sv,      "> 571 Connection refused"sv, "> Out of memory"sv,
    "Client rejected"sv,
};
inline constexpr std::string_view PopEnds[] = {
    "End of session"sv, "> -ERR Access denied"sv, "> -ERR User limit"sv,
    "> -ERR Temporar"sv,
};
inline constexpr std::string_view DeliveryEnds[] = {"Delivered"sv, "Failed"sv};

// Most messages are protocol chatter that no text matches: comparing the
// first four characters at once turns them away. Every text here has at
// least four characters. The first four of every start and end text:
inline constexpr uint32_t AllHeads[] = {
    FourCharacters("New client"),      FourCharacters("Attempting to"),
    FourCharacters("End of session"),  FourCharacters("> 421 "),
    FourCharacters("> 571 "),          FourCharacters("> Out of memory"),
    FourCharacters("> -ERR "),         FourCharacters("Client rejected"),
    FourCharacters("Delivered"),       FourCharacters("Failed"),
};

inline constexpr bool HeadsCover(std::string_view text) {
  for (uint32_t head : AllHeads) {
    if (head == FourCharacters(text.data())) return true;
  }
  return false;
}

template <size_t N>
constexpr bool HeadsCoverAll(const std::string_view (&texts)[N]) {
  for (std::string_view text : texts) {
    if (text.size() < 4 || !HeadsCover(text)) return false;
  }
  return true;
}
static_assert(HeadsCoverAll(SmtpEnds) && HeadsCoverAll(PopEnds) && HeadsCoverAll(DeliveryEnds) &&
                  HeadsCover(ClientStart) && HeadsCover(DeliveryStart),
              "every text's head is in AllHeads");

// True when a message of at least four characters whose first four are
// `head` could open or close a session of some kind. Written without
// branches: it runs for nearly every line.
inline bool MayOpenOrClose(uint32_t head) {
  bool any = false;
#pragma GCC unroll 16
  for (uint32_t candidate : AllHeads) any |= head == candidate;
  return any;
}

inline bool HeadIs(std::string_view message, std::string_view text) {
  const size_t n = text.size();
  if (message.size() < n || FourCharacters(message.data()) != FourCharacters(text.data())) return false;
  // The rest, four characters at a time, the last four perhaps overlapping
  // what was compared already: the texts are short, and this beats a call.
  for (size_t i = 4; i + 4 < n; i += 4) {
    if (FourCharacters(message.data() + i) != FourCharacters(text.data() + i)) return false;
  }
  return FourCharacters(message.data() + n - 4) == FourCharacters(text.data() + n - 4);
}

}  // namespace session_texts

// The kind that a line's label gives.
inline SessionType LabelKind(std::string_view label) {
  using namespace std::string_view_literals;
  if (label.empty()) return SessionType::ignore;
  switch (label[0]) {
    case 'M': return SessionType::msa;
    case 'P': return SessionType::pop;
    case 'S':
      // The service threads' own labels begin like SMTP session labels.
      if (HeadMatch(label, "Setup"sv) || HeadMatch(label, "Sorter"sv)) return SessionType::ignore;
      if (HeadMatch(label, "Send_"sv)) return SessionType::smtpout;
      return SessionType::smtp;
    default:
      // Blanks, "*", "Online" and every other label belong to no session.
      return SessionType::ignore;
  }
}

// True when `message` opens a session of kind `sesstype`.
inline bool IsStartLine(SessionType sesstype, std::string_view message) {
  using namespace session_texts;
  switch (sesstype) {
    case SessionType::msa:
    case SessionType::pop:
    case SessionType::smtp: return HeadIs(message, ClientStart);
    case SessionType::smtpout: return HeadIs(message, DeliveryStart);
    case SessionType::ignore: break;
  }
  return false;
}

// The end texts of a kind, in the order in which they are tried: a message
// ends a session by the first of them at its head. None for `ignore`.
inline std::span<const std::string_view> EndTexts(SessionType sesstype) {
  using namespace session_texts;
  switch (sesstype) {
    case SessionType::msa:
    case SessionType::smtp: return SmtpEnds;
    case SessionType::pop: return PopEnds;
    case SessionType::smtpout: return DeliveryEnds;
    case SessionType::ignore: break;
  }
  return {};
}

// The most end texts any kind has.
inline constexpr size_t MostEndTexts = std::size(session_texts::SmtpEnds);

// Of a message that closes a session of kind `sesstype`: the index among
// EndTexts(sesstype) of the first text at its head; NoEndText when the
// message closes none.
inline constexpr uint8_t NoEndText = 0xFF;
inline uint8_t EndTextOf(SessionType sesstype, std::string_view message) {
  const std::span<const std::string_view> texts = EndTexts(sesstype);
  for (size_t i = 0; i < texts.size(); ++i) {
    if (session_texts::HeadIs(message, texts[i])) return static_cast<uint8_t>(i);
  }
  return NoEndText;
}

// True when `message` closes a session of kind `sesstype`.
inline bool IsTerminationLine(SessionType sesstype, std::string_view message) {
  return EndTextOf(sesstype, message) != NoEndText;
}

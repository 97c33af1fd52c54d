#include "SessionKinds.h"

#include <initializer_list>

namespace {

using namespace std::string_view_literals;

// Clients of the submission, POP and SMTP services are announced alike; an
// outgoing delivery starts with its attempt.
constexpr std::string_view kClientStart = "New client"sv;
constexpr std::string_view kDeliveryStart = "Attempting to"sv;

// Some texts stop inside a word ("Temporar") so that every wording the server
// uses for a temporary refusal matches.
constexpr std::string_view kSmtpEnds[] = {
    "End of session"sv,      "> 421 Access denied"sv,      "> 421 User limit"sv,
    "> 421 Temporar"sv,      "> 571 Connection refused"sv, "> Out of memory"sv,
    "Client rejected"sv,
};
constexpr std::string_view kPopEnds[] = {
    "End of session"sv, "> -ERR Access denied"sv, "> -ERR User limit"sv,
    "> -ERR Temporar"sv,
};
constexpr std::string_view kDeliveryEnds[] = {"Delivered"sv, "Failed"sv};

template <size_t N>
bool HeadMatchesAny(std::string_view message, const std::string_view (&texts)[N]) {
  for (std::string_view text : texts) {
    if (HeadMatch(message, text)) return true;
  }
  return false;
}

}  // namespace

SessionType LabelKind(std::string_view label) {
  if (label.empty()) return SessionType::ignore;
  // The service threads' own labels begin like session labels, so they are
  // told apart first.
  if (label[0] == ' ' || label[0] == '*') return SessionType::ignore;
  if (HeadMatch(label, "Setup"sv) || HeadMatch(label, "Sorter"sv) ||
      HeadMatch(label, "Online"sv)) {
    return SessionType::ignore;
  }
  if (HeadMatch(label, "Send_"sv)) return SessionType::smtpout;
  switch (label[0]) {
    case 'M': return SessionType::msa;
    case 'P': return SessionType::pop;
    case 'S': return SessionType::smtp;
    default: return SessionType::ignore;
  }
}

bool IsStartLine(SessionType sesstype, std::string_view message) {
  switch (sesstype) {
    case SessionType::msa:
    case SessionType::pop:
    case SessionType::smtp: return HeadMatch(message, kClientStart);
    case SessionType::smtpout: return HeadMatch(message, kDeliveryStart);
    case SessionType::ignore: break;
  }
  return false;
}

bool IsTerminationLine(SessionType sesstype, std::string_view message) {
  switch (sesstype) {
    case SessionType::msa:
    case SessionType::smtp: return HeadMatchesAny(message, kSmtpEnds);
    case SessionType::pop: return HeadMatchesAny(message, kPopEnds);
    case SessionType::smtpout: return HeadMatchesAny(message, kDeliveryEnds);
    case SessionType::ignore: break;
  }
  return false;
}

// SessionKinds: which kind of session a log line belongs to, and whether it
// opens or closes one. Every decision is an exact, case-sensitive test of
// the head of the label or of the message text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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
  return str.size() >= tomatch.size() &&
         str.compare(0, tomatch.size(), tomatch) == 0;
}

// The kind that a line's label gives.
SessionType LabelKind(std::string_view label);

// True when `message` opens a session of kind `sesstype`.
bool IsStartLine(SessionType sesstype, std::string_view message);

// True when `message` closes a session of kind `sesstype`.
bool IsTerminationLine(SessionType sesstype, std::string_view message);

/*
 * Checks how a log line is classified by its label and message text. One table pins which session
 * kind the head of a label gives; another pins, for a given kind, which messages open a session
 * and which close it. A further test takes the end texts one by one and tries them exact,
 * extended, cut short and altered. The last covers the prefix comparison itself at its empty and
 * too-short limits. The cases are fixed text and share no state, so the tests can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <string>

#include "SessionKinds.h"

namespace {

using ST = SessionType;

TEST(LabelKind, TellsTheKindFromTheHeadOfTheLabel) {
  // A longer word wins over the first letter, but only when complete: "Setup" is ignored while
  // "Setu123" falls back to S and gives smtp, and "Send_" gives smtpout while "Send123" gives
  // smtp. Case and position count too, so "s000123" and " S00001" are both ignored.
  const std::pair<const char*, ST> cases[] = {
      {"Setup  ", ST::ignore},  {"Sorter ", ST::ignore},  {"Online1", ST::ignore},
      {"Send_12", ST::smtpout}, {"Sender1", ST::smtp},    {"S000123", ST::smtp},
      {"M000004", ST::msa},     {"P000017", ST::pop},     {"s000123", ST::ignore},
      {"m000004", ST::ignore},  {"p000017", ST::ignore},  {"X000001", ST::ignore},
      {" S00001", ST::ignore},  {"*P00001", ST::ignore},  {"", ST::ignore},
      {"Setu123", ST::smtp},    {"Sort123", ST::smtp},    {"Send123", ST::smtp},
      {"S", ST::smtp},          {"Send_", ST::smtpout},   {"Onlin", ST::ignore},
      {"Setup", ST::ignore},    {"Sorter", ST::ignore},   {"Online", ST::ignore},
      {"Mailer1", ST::msa},     {"POP3   ", ST::pop},
  };
  for (const auto& [label, kind] : cases) {
    // The quotes in the failure text make an empty label or one with outer spaces visible.
    EXPECT_EQ(LabelKind(label), kind) << '"' << label << '"';
  }
}

struct MessageCase {
  ST kind;
  const char* message;
  // Both flags are false for a message that neither opens nor closes a session of this kind; no
  // row sets both.
  bool starts;
  bool ends;
};

TEST(MessageTests, StartAndEndTextsOfEachKind) {
  // The same message is tried under several kinds because the kind decides: "> 421 Temporarily
  // unavailable" ends msa and smtp but not pop, and "New client" does not start smtpout.
  const MessageCase cases[] = {
      {ST::msa, "New client from 192.0.2.7", true, false},
      {ST::pop, "New client", true, false},
      {ST::smtp, "New client", true, false},
      {ST::smtpout, "Attempting to send message 12", true, false},
      {ST::smtpout, "New client", false, false},
      {ST::smtp, "Attempting to send", false, false},
      {ST::smtp, " New client", false, false},
      {ST::smtp, "new client", false, false},
      {ST::smtp, "New clien", false, false},
      {ST::smtpout, "Attempting t", false, false},
      {ST::ignore, "New client", false, false},
      {ST::ignore, "End of session", false, false},
      {ST::ignore, "Attempting to", false, false},
      {ST::ignore, "Delivered", false, false},

      {ST::pop, "End of session, 3 messages", false, true},
      {ST::smtpout, "End of session", false, false},
      {ST::pop, "> -ERR Access denied", false, true},
      {ST::pop, "> -ERR User limit reached", false, true},
      {ST::pop, "> -ERR Temporary failure", false, true},
      {ST::pop, "> 421 Temporarily unavailable", false, false},
      {ST::pop, "> 421 Access denied", false, false},
      {ST::pop, "Client rejected", false, false},
      {ST::msa, "> 421 Temporarily unavailable", false, true},
      {ST::smtp, "> 421 Temporarily unavailable", false, true},
      {ST::msa, "> -ERR Temporary failure", false, false},
      {ST::smtp, "> -ERR Access denied", false, false},
      {ST::smtpout, "Failed", false, true},
      {ST::smtpout, "Fail", false, false},
      {ST::smtpout, "Failed: host unknown", false, true},
      {ST::smtpout, "Delivered to x@example.org", false, true},
      {ST::smtpout, "Delivere", false, false},
      {ST::smtpout, "delivered", false, false},
      {ST::smtp, "Delivered", false, false},
      {ST::smtp, "", false, false},
      {ST::smtpout, "", false, false},
      {ST::pop, "", false, false},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(IsStartLine(c.kind, c.message), c.starts) << int(c.kind) << " \"" << c.message << '"';
    EXPECT_EQ(IsTerminationLine(c.kind, c.message), c.ends) << int(c.kind) << " \"" << c.message << '"';
  }
}

// Every end text of each kind ends a session exactly as written, followed by
// anything, and not when its last character is missing or changed.
TEST(MessageTests, EveryEndTextCountsInFullOnly) {
  // "Temporar" stops where "Temporary" and "Temporarily" part, so either word matches.
  const char* smtpEnds[] = {"End of session",   "> 421 Access denied",      "> 421 User limit",
                            "> 421 Temporar",   "> 571 Connection refused", "> Out of memory",
                            "Client rejected"};
  const char* popEnds[] = {"End of session", "> -ERR Access denied", "> -ERR User limit",
                           "> -ERR Temporar"};
  const char* deliveryEnds[] = {"Delivered", "Failed"};
  auto check = [](ST kind, const std::string& text) {
    EXPECT_TRUE(IsTerminationLine(kind, text)) << text;
    EXPECT_TRUE(IsTerminationLine(kind, text + " and more")) << text;
    EXPECT_FALSE(IsStartLine(kind, text)) << text;
    std::string shorter = text.substr(0, text.size() - 1);
    EXPECT_FALSE(IsTerminationLine(kind, shorter)) << shorter;
    // Flipping bit 0x20 swaps the case of an ASCII letter, so "Failed" becomes "FaileD". Each
    // listed text ends in a letter, which keeps the changed text printable and of the same length.
    std::string changed = shorter + static_cast<char>(text.back() ^ 0x20);
    EXPECT_FALSE(IsTerminationLine(kind, changed)) << changed;
  };
  for (const char* text : smtpEnds) {
    // Submission and SMTP sessions must accept the same end texts.
    check(ST::msa, text);
    check(ST::smtp, text);
  }
  for (const char* text : popEnds) check(ST::pop, text);
  for (const char* text : deliveryEnds) check(ST::smtpout, text);
}

TEST(HeadMatch, EmptyTextsAtEitherSide) {
  // An empty head matches any text, even an empty one, while a head longer than the text fails:
  // "Setu" has four characters and "Setup" needs five.
  EXPECT_TRUE(HeadMatch("Setup", ""));
  EXPECT_TRUE(HeadMatch("", ""));
  EXPECT_FALSE(HeadMatch("", "S"));
  EXPECT_TRUE(HeadMatch("Setup", "Setup"));
  EXPECT_FALSE(HeadMatch("Setu", "Setup"));
}

}  // namespace

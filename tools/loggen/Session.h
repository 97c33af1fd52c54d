// Session: one simulated session of the server, from its start line through
// its protocol chatter to its end line, and the kinds it can be of.
#pragma once

#include <cstddef>
#include <cstdint>

namespace loggen {

// Message submission "M", POP "P", incoming SMTP "S" and outgoing delivery
// by the workers "Send_00" to "Send_99".
enum Kind : uint8_t { Submission, Pop, Smtp, Delivery, KindCount };

// The label letter of each kind whose label is a letter and six digits.
inline constexpr char KindLetter[KindCount] = {'M', 'P', 'S', 'D'};

// One line of protocol chatter between the start and the end.
enum Step : uint8_t {
  // Incoming SMTP and submission, as the server sees them.
  Greet, Ehlo, EhloReply, EhloReplySize, StartTls, TlsGo, Auth, AuthOk, Mail, Ok, Rcpt, RcptBad,
  Data, DataGo, Queued, Rset, Quit, Bye,
  // POP.
  PopGreet, PopUser, PopOk, PopPass, PopLoginOk, PopStat, PopStatReply, PopRetr, PopRetrReply,
  PopDele, PopDeleReply, PopQuit, PopBye,
  // Outgoing delivery.
  DeliveryConnect, DeliveryConnected, DeliveryGreet, DeliveryEhlo, DeliveryEhloReply, DeliveryMail,
  DeliveryOk, DeliveryRcpt, DeliveryData, DeliveryDataGo, DeliverySending, DeliveryAccepted,
  DeliveryQuit,
};

inline constexpr size_t MaxSteps = 48;

struct Session {
  Kind kind;
  uint8_t end;          // which end text of its kind closes it
  uint8_t failKind;     // of a failed delivery: which "Failed" text
  uint8_t stepCount;
  uint8_t step;         // the next step of the script
  bool neverEnds;       // the session never writes its end line
  uint8_t popMessage;   // the POP message being retrieved
  uint8_t user, remoteUser, localDomain, remoteDomain, host;  // indexes into the wording
  uint32_t number;      // six digits, or the worker of a delivery
  char label[7];        // of every line of the session, made once from `number`
  uint32_t ip;
  uint32_t messageId;
  uint32_t activeIndex;  // its place in the list of open sessions
  int64_t startMs;
  int64_t endMs;        // planned: the session holds its place until then
  Step script[MaxSteps];
};

}  // namespace loggen

/*
 * Plans a session and renders its log text. PlanSession picks the end first, because the end
 * decides which steps go into the session's script and how long it lasts. PutStartText, PutChatter
 * and PutEndText then write the opening line, one line per step and the closing line from the same
 * Session fields, so names, domains and message counts agree across lines. In the chatter, ">"
 * marks what this server sends and "<" what it receives, so the two swap roles between client
 * sessions and deliveries.
 */
#include "Conversation.h"

#include <initializer_list>
#include <iterator>

#include "RawText.h"
#include "Wording.h"

namespace loggen {

namespace {

// An end by the weights, leaving out end `skip` unless it is N.
template <size_t N>
uint8_t PickFrom(Rng& rng, const EndText (&ends)[N], size_t skip = N) {
  // Weights are per mille. Leaving out an end shrinks the range by its weight, so the others keep
  // their proportions. With weights 900, 60 and 40 and end 1 skipped, r is below 940; r = 910
  // passes end 0, leaves 10 and picks end 2.
  uint32_t r = rng.Below(1000 - (skip < N ? ends[skip].weight : 0));
  for (size_t i = 0; i < N; ++i) {
    if (i == skip) continue;
    if (r < ends[i].weight) return static_cast<uint8_t>(i);
    r -= ends[i].weight;
  }
  // Reached only if the weights add up to less than the range; the session then ends normally.
  return 0;
}

// How long a session that ends normally lasts: a tenth within its first
// second, a few for hours.
uint64_t NormalDuration(Rng& rng, bool pop) {
  // The bounds are cumulative and the results are in milliseconds. After the first tenth, a POP
  // session has 60% up to 30 seconds, 22% up to ten minutes, 6% up to an hour and 2% up to six
  // hours; for SMTP these are 65%, 20%, 4% and 1%.
  const uint32_t r = rng.Below(1000);
  if (r < 100) return rng.Below(1000);
  if (r < (pop ? 700u : 750u)) return rng.Range(1000, 30000);
  if (r < (pop ? 920u : 950u)) return rng.Range(30000, 600000);
  if (r < (pop ? 980u : 990u)) return rng.Range(600000, 3600000);
  return rng.Range(3600000, 6 * 3600000);
}

// A refused session is over in a few seconds at most.
uint64_t RefusedDuration(Rng& rng) { return rng.Below(10) < 7 ? rng.Below(900) : rng.Range(1000, 5000); }

uint64_t DeliveryDuration(Rng& rng, const Session& s) {
  // Reads `failKind`, which BuildDeliveryScript sets, so the script must be built before the
  // duration is drawn. A host that was not found takes the ordinary draw below.
  if (s.end == 1 && s.failKind == 1) return rng.Range(30000, 120000);  // timed out
  const uint32_t r = rng.Below(100);
  if (r < 20) return rng.Below(1000);
  if (r < 90) return rng.Range(1000, 20000);
  if (r < 99) return rng.Range(20000, 300000);
  return rng.Range(300000, 3600000);
}

void Add(Session& s, Step step) {
  // Steps beyond MaxSteps are dropped silently, so a script that is too long loses its closing
  // steps. A longer conversation needs a larger MaxSteps.
  if (s.stepCount < MaxSteps) s.script[s.stepCount++] = step;
}

void AddAll(Session& s, std::initializer_list<Step> steps) {
  for (Step step : steps) Add(s, step);
}

// One message: envelope, one to four recipients (some refused), data.
void AddSmtpTransaction(Rng& rng, Session& s) {
  AddAll(s, {Mail, Ok});
  // Three quarters of messages take one recipient outright and the rest draw one to four, so a
  // single recipient comes up 13 times in 16.
  const uint32_t recipients = 1 + (rng.Below(4) == 0 ? rng.Below(4) : 0);
  for (uint32_t i = 0; i < recipients; ++i) {
    Add(s, Rcpt);
    Add(s, rng.Below(12) == 0 ? RcptBad : Ok);
  }
  AddAll(s, {Data, DataGo, Queued});
}

// The ends are those of Wording's SmtpEnds: 1 access denied, 2 user limit,
// 3 temporary failure, 4 connection refused, 5 out of memory, 6 rejected.
void BuildSmtpScript(Rng& rng, Session& s) {
  // Steps are appended from `stepCount`, so it is reset before anything is added or any early
  // return.
  s.stepCount = 0;
  const bool submission = s.kind == Submission;
  switch (s.end) {
    case 1:  // access denied: once the envelope starts, or at once
      // The script stops at MAIL FROM without a reply, because the end text follows in its place.
      if (rng.Below(2) == 0) AddAll(s, {Greet, Ehlo, EhloReply, Mail});
      return;
    case 2:  // the user limit, 571 and rejected clients: before anything else
    case 4:
    case 6:
      return;
    case 3:
      if (rng.Below(2) == 0) AddAll(s, {Greet, Ehlo});
      return;
    default:
      break;
  }
  AddAll(s, {Greet, Ehlo, EhloReply, EhloReplySize});
  // A submission always goes through TLS and then AUTH, while one in three plain SMTP sessions
  // uses TLS. EHLO is repeated after the TLS step.
  if (submission || rng.Below(3) == 0) AddAll(s, {StartTls, TlsGo, Ehlo, EhloReply});
  if (submission) AddAll(s, {Auth, AuthOk});
  AddSmtpTransaction(rng, s);
  if (rng.Below(7) == 0) {
    AddAll(s, {Rset, Ok});
    AddSmtpTransaction(rng, s);
  }
  AddAll(s, {Quit, Bye});
  // Out of memory strikes anywhere in the conversation.
  if (s.end == 5) s.stepCount = static_cast<uint8_t>(rng.Below(s.stepCount + 1u));
}

// PopEnds: 1 access denied (after the password), 2 user limit, 3 temporary.
void BuildPopScript(Rng& rng, Session& s) {
  s.stepCount = 0;
  if (s.end == 2) return;
  AddAll(s, {PopGreet, PopUser, PopOk});
  // A temporary failure comes half the time before the password and otherwise after it.
  if (s.end == 3 && rng.Below(2) == 0) return;
  Add(s, PopPass);
  // Every other failing end stops here, with the password sent and no answer to it.
  if (s.end != 0) return;
  AddAll(s, {PopLoginOk, PopStat, PopStatReply});
  // The same messageId % 5 appears in PutChatter's login and STAT replies, and the three must
  // change together. Message id 12347 gives 2 messages here and "+OK 2" there.
  const auto messages = static_cast<uint32_t>(s.messageId % 5);
  for (uint32_t i = 0; i < messages; ++i) {
    AddAll(s, {PopRetr, PopRetrReply});
    // About a third of the messages are fetched but not deleted.
    if (rng.Below(3) != 0) AddAll(s, {PopDele, PopDeleReply});
  }
  AddAll(s, {PopQuit, PopBye});
}

// A failed delivery fails at the connection (host not found, timed out) or
// at the recipient (refused, mailbox full).
void BuildDeliveryScript(Rng& rng, Session& s) {
  s.stepCount = 0;
  Add(s, DeliveryConnect);
  if (s.end == 1) {
    // The number selects both the script and the entry of FailureTails, so their order must match:
    // 0 and 1 stop after the connection attempt, 2 and 3 after RCPT TO.
    s.failKind = static_cast<uint8_t>(rng.Below(4));
    if (s.failKind <= 1) return;
    AddAll(s, {DeliveryConnected, DeliveryGreet, DeliveryEhlo, DeliveryEhloReply, DeliveryMail, DeliveryOk,
               DeliveryRcpt});
    return;
  }
  AddAll(s, {DeliveryConnected, DeliveryGreet, DeliveryEhlo, DeliveryEhloReply, DeliveryMail, DeliveryOk,
             DeliveryRcpt, DeliveryOk, DeliveryData, DeliveryDataGo, DeliverySending, DeliveryAccepted,
             DeliveryQuit});
}

char* PutAddress(char* p, std::string_view user, std::string_view domain) {
  p = Put(p, user);
  *p++ = '@';
  return Put(p, domain);
}

}  // namespace

uint8_t PickEnd(Rng& rng, Kind kind, bool randomUserLimit) {
  switch (kind) {
    // UserLimitEnd indexes both client tables, so the user limit must hold the same place in each.
    // Deliveries ignore the flag.
    case Pop: return randomUserLimit ? PickFrom(rng, PopEnds) : PickFrom(rng, PopEnds, UserLimitEnd);
    case Delivery: return PickFrom(rng, DeliveryEnds);
    default: return randomUserLimit ? PickFrom(rng, SmtpEnds) : PickFrom(rng, SmtpEnds, UserLimitEnd);
  }
}

// `kind` must be set beforehand, and for POP `messageId` too, since the script's length depends on
// it. Returns the duration in milliseconds; any client end other than 0 gets the short one.
uint64_t PlanSession(Rng& rng, Session& s, bool randomUserLimit) {
  s.end = PickEnd(rng, s.kind, randomUserLimit);
  switch (s.kind) {
    case Submission:
    case Smtp:
      BuildSmtpScript(rng, s);
      return s.end == 0 ? NormalDuration(rng, false) : RefusedDuration(rng);
    case Pop:
      BuildPopScript(rng, s);
      return s.end == 0 ? NormalDuration(rng, true) : RefusedDuration(rng);
    default:
      BuildDeliveryScript(rng, s);
      return DeliveryDuration(rng, s);
  }
}

char* PutStartText(Rng& rng, const Session& s, char* p) {
  if (s.kind == Delivery) {
    p = Put(Put(p, texts::DeliveryStart), DeliveryStartTail);
    p = PutDecimal(p, s.messageId);
    p = Put(p, " to ");
    return Put(p, RemoteDomains[s.remoteDomain]);
  }
  p = Put(Put(p, texts::ClientStart), ClientStartTail);
  p = PutIp(p, s.ip);
  // One client in four also shows its host name in brackets.
  if (rng.Below(4) == 0) {
    p = Put(p, " [");
    p = Put(p, ClientHosts[s.host]);
    *p++ = ']';
  }
  return p;
}

// `end` is an index into the table of the session's own kind, so it must come from PickEnd for
// that kind. A delivery's text is completed by the recipient's address on success and by the
// reason for the failure otherwise.
char* PutEndText(const Session& s, char* p) {
  switch (s.kind) {
    case Pop: return PutWhole(p, PopEnds[s.end]);
    case Delivery:
      p = PutWhole(p, DeliveryEnds[s.end]);
      if (s.end == 0) return PutAddress(p, Users[s.remoteUser], RemoteDomains[s.remoteDomain]);
      return Put(p, FailureTails[s.failKind]);
    default: return PutWhole(p, SmtpEnds[s.end]);
  }
}

// Steps must be rendered once each and in script order, because the POP steps advance `popMessage`
// in the session.
char* PutChatter(Rng& rng, Session& s, Step step, char* p) {
  const bool submission = s.kind == Submission;
  switch (step) {
    case Greet:
      return Put(p, submission ? "> 220 mail.example.com ESMTP submission ready" : "> 220 mail.example.com ESMTP ready");
    case Ehlo: return Put(Put(p, "< EHLO "), ClientHosts[s.host]);
    case EhloReply: return Put(Put(p, "> 250-mail.example.com Hello "), ClientHosts[s.host]);
    case EhloReplySize: return Put(p, "> 250 SIZE 52428800");
    case StartTls: return Put(p, "< STARTTLS");
    case TlsGo: return Put(p, "> 220 Ready to start TLS");
    case Auth: return Put(p, "< AUTH PLAIN ********");
    case AuthOk: return Put(p, "> 235 Authentication successful");
    case Mail:
      p = Put(p, "< MAIL FROM:<");
      // Submission carries mail from a local user to remote domains, and plain SMTP the reverse;
      // the RCPT step below mirrors this choice.
      p = PutAddress(p, Users[s.user], submission ? LocalDomains[s.localDomain] : RemoteDomains[s.remoteDomain]);
      return Put(p, ">");
    case Ok: return Put(p, "> 250 OK");
    case Rcpt: {
      p = Put(p, "< RCPT TO:<");
      // The user is drawn in its own statement, which fixes the order of this draw and the
      // domain's. As arguments of one call they could be evaluated in either order.
      const std::string_view user = Users[rng.Below(std::size(Users))];
      p = PutAddress(p, user, submission ? RemoteDomains[rng.Below(std::size(RemoteDomains))]
                                         : LocalDomains[s.localDomain]);
      return Put(p, ">");
    }
    case RcptBad: return Put(p, "> 550 No such user here");
    case Data: return Put(p, "< DATA");
    case DataGo: return Put(p, "> 354 Start mail input; end with <CRLF>.<CRLF>");
    case Queued: return PutDecimal(Put(p, "> 250 OK queued as "), s.messageId + rng.Below(1000));
    case Rset: return Put(p, "< RSET");
    case Quit: return Put(p, "< QUIT");
    case Bye: return Put(p, "> 221 mail.example.com closing connection");
    case PopGreet: return Put(p, "> +OK POP3 server ready");
    case PopUser: return Put(Put(p, "< USER "), Users[s.user]);
    case PopOk: return Put(p, "> +OK");
    case PopPass: return Put(p, "< PASS ********");
    case PopLoginOk: return Put(PutDecimal(Put(p, "> +OK "), s.messageId % 5), " messages");
    case PopStat: return Put(p, "< STAT");
    case PopStatReply:
      p = PutDecimal(Put(p, "> +OK "), s.messageId % 5);
      *p++ = ' ';
      // The mailbox size is the count times a size taken from the id: 12347 gives 2 * (1000 +
      // 12347) = 26694, and an empty mailbox gives 0.
      return PutDecimal(p, (s.messageId % 5) * (1000 + s.messageId % 90000));
    // Increments before printing, so `popMessage` must be 0 when the session starts for the first
    // RETR to ask for message 1. The DELE steps reuse the number without moving it.
    case PopRetr: return PutDecimal(Put(p, "< RETR "), ++s.popMessage);
    case PopRetrReply: return Put(PutDecimal(Put(p, "> +OK "), 500 + rng.Below(80000)), " octets");
    case PopDele: return PutDecimal(Put(p, "< DELE "), s.popMessage);
    case PopDeleReply: return Put(PutDecimal(Put(p, "> +OK message "), s.popMessage), " deleted");
    case PopQuit: return Put(p, "< QUIT");
    case PopBye: return Put(p, "> +OK Bye");
    case DeliveryConnect:
      // The host number comes from the id, not from a draw: 12347 % 3 is 2, so the line names mx3.
      p = PutDecimal(Put(p, "Connecting to mx"), 1 + s.messageId % 3);
      *p++ = '.';
      return Put(p, RemoteDomains[s.remoteDomain]);
    case DeliveryConnected: return PutIp(Put(p, "Connected to "), s.ip);
    case DeliveryGreet: return Put(Put(Put(p, "< 220 mx."), RemoteDomains[s.remoteDomain]), " ESMTP");
    case DeliveryEhlo: return Put(p, "> EHLO mail.example.com");
    case DeliveryEhloReply: return Put(p, "< 250 8BITMIME");
    case DeliveryMail:
      p = Put(p, "> MAIL FROM:<");
      p = PutAddress(p, Users[s.user], LocalDomains[s.localDomain]);
      return Put(p, ">");
    case DeliveryOk: return Put(p, "< 250 OK");
    case DeliveryRcpt:
      p = Put(p, "> RCPT TO:<");
      // Uses the same user and domain as PutEndText, so the address accepted here is the one
      // reported as delivered.
      p = PutAddress(p, Users[s.remoteUser], RemoteDomains[s.remoteDomain]);
      return Put(p, ">");
    case DeliveryData: return Put(p, "> DATA");
    case DeliveryDataGo: return Put(p, "< 354 Go ahead");
    case DeliverySending:
      p = PutDecimal(Put(p, "Sending message "), s.messageId);
      // The size also follows from the id and lies between 300 and 200299 bytes; id 12347 gives
      // 12647.
      p = PutDecimal(Put(p, " ("), 300 + s.messageId % 200000);
      return Put(p, " bytes)");
    case DeliveryAccepted: return Put(p, "< 250 2.0.0 Accepted");
    case DeliveryQuit: return Put(p, "> QUIT");
  }
  // A step without a case above adds no text.
  return p;
}

}  // namespace loggen

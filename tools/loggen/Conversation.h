// Conversation: what a session says between its start and its end. Each
// kind follows its protocol (SMTP, POP, an outgoing delivery) as far as its
// end allows: a refused client ends early, a normal session runs through
// to QUIT. The texts come from Wording.h.
#pragma once

#include <cstdint>

#include "Random.h"
#include "Session.h"

namespace loggen {

// Which end text of its kind closes a session of `kind`, by the weights.
// Without `randomUserLimit` the user-limit end is left out, for a server
// whose user limit is simulated (or absent).
uint8_t PickEnd(Rng& rng, Kind kind, bool randomUserLimit);

// Chooses the end of a new session, writes its script and returns how long
// it lasts, in milliseconds. The session's kind and fields are set.
uint64_t PlanSession(Rng& rng, Session& session, bool randomUserLimit);

// The start line's message, the message of one step, and the end line's
// message of `session`; each returns the end of what it wrote.
char* PutStartText(Rng& rng, const Session& session, char* p);
char* PutChatter(Rng& rng, Session& session, Step step, char* p);
char* PutEndText(const Session& session, char* p);

}  // namespace loggen

// Background: the lines of the server's own threads, whose labels belong to
// no session: the start-up banner, the sorter, the online counter, LDAP
// look-ups, timers and alerts, and labels that only look like a session's.
// Some carry a start or end text, as decoys that the analyser must pass over.
#pragma once

#include <cstddef>

#include "Random.h"
#include "Records.h"

namespace loggen {

// The lines the server writes as it starts, before any session.
void WriteBanner(RecordWriter& records);

// One background line; `openSessions` is what the online counter reports.
void WriteBackgroundLine(Rng& rng, RecordWriter& records, size_t openSessions);

}  // namespace loggen

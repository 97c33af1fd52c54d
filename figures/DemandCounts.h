// DemandCounts: the demand of a kind as counts per second, made of its
// sessions as logged, less its refused sessions as logged, plus the refused
// sessions as the demand counts them (each from its start for the mean
// admitted session). Every refused session is one of the kind's sessions,
// so no count goes below 0; the starts are those of the sessions.
#pragma once

#include "SecondCounts.h"

// Adds to `demand` (empty) the counts of `sessions` - `refusedAsLogged` +
// `refusedAsDemand`, second by second.
void CountDemand(const SecondCounts& sessions, const SecondCounts& refusedAsLogged,
                 const SecondCounts& refusedAsDemand, SecondCounts& demand);

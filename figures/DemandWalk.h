// DemandWalk: the demand of a kind as a walk, made of the walk of its
// sessions as logged, less its refused sessions as logged, plus the refused
// sessions as the demand counts them (each from its start for the mean
// admitted session). Every refused session is one of the kind's sessions,
// so the level never goes below 0; the starts are those of the sessions.
#pragma once

#include <memory>

#include "SessionWalk.h"

std::unique_ptr<SessionWalk> DemandWalk(std::unique_ptr<SessionWalk> sessions,
                                        std::unique_ptr<SessionWalk> refusedAsLogged,
                                        std::unique_ptr<SessionWalk> refusedAsDemand);

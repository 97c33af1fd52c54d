#include "DemandCounts.h"

void CountDemand(const SecondCounts& sessions, const SecondCounts& refusedAsLogged,
                 const SecondCounts& refusedAsDemand, SecondCounts& demand) {
  // Page by page rather than second by second: a walk of the demand is then
  // one walk over one set of counts, as cheap as that of the sessions.
  demand.AddAll(sessions);
  demand.AddAll(refusedAsDemand);
  demand.SubtractAll(refusedAsLogged);
}

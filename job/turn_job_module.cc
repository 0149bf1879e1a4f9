// The worker module's one exported symbol (kTurnJobSymbol).
#include "job/turn_job.h"

extern "C" __attribute__((visibility("default")))
const TurnJobEntries* zelvan_turn_job() {
  return &LinkedTurnJob();
}

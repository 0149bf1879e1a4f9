/*
 * Fits the prebuilt filter to one process by patching a copy.
 */
#include <cstdint>
#include <vector>

#include "confine/internal/worker_filter.h"
#include "confine/internal/worker_filter_program.h"

std::vector<sock_filter> BuiltWorkerFilter(std::uint32_t ownProcess) {
  std::vector<sock_filter> program(std::begin(kWorkerFilterProgram),
                                   std::end(kWorkerFilterProgram));
  // Left unpatched, the tgkill rule would match no real process.
  program[kOwnProcessInstruction].k = ownProcess;
  return program;
}

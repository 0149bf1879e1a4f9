// The worker's system-call filter as rules for libseccomp, and the value
// that stands for the worker's process id in it. The build turns the rules
// into a BPF program once (make_worker_filter); the worker only copies it,
// puts its own id in, and loads it, which costs microseconds where building
// it costs a third of a millisecond in every run.
#ifndef ZELVAN_CONFINE_INTERNAL_WORKER_FILTER_H_
#define ZELVAN_CONFINE_INTERNAL_WORKER_FILTER_H_

#include <linux/filter.h>
#include <seccomp.h>

#include <cstdint>
#include <vector>

// Larger than any process id (the kernel's limit is 2^22), so that it
// cannot be mistaken for one in the program.
constexpr std::uint32_t kOwnProcessPlaceholder = 0x7a5e1d00;

// The filter, for the architecture it is built on, with `ownProcess` as the
// process that may signal its own threads; nullptr without memory or when a
// rule is refused.
scmp_filter_ctx MakeWorkerFilter(std::uint32_t ownProcess);

// The program the build made from those rules, with `ownProcess` put in:
// what the worker loads.
std::vector<sock_filter> BuiltWorkerFilter(std::uint32_t ownProcess);

#endif  // ZELVAN_CONFINE_INTERNAL_WORKER_FILTER_H_

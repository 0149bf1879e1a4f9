// How much memory this process may still allocate, so that a request that
// certainly cannot be met is refused up front instead of failing deep in a
// decoder after a long time, or ending in the out-of-memory killer.
#ifndef ZELVAN_FRONT_INTERNAL_MEMORY_BUDGET_H_
#define ZELVAN_FRONT_INTERNAL_MEMORY_BUDGET_H_

#include <cstdint>

// The bytes this process may still allocate and use: the smallest of
//   - its address-space limit (RLIMIT_AS) less its current size,
//   - its data limit (RLIMIT_DATA) less its current data and stack,
//   - for its memory cgroup and each one above it that has a limit (cgroup
//     v2 memory.max, v1 memory.limit_in_bytes): the limit less what the
//     group uses, not counting the group's page cache (the kernel reclaims
//     that first), plus the swap the group may still use,
//   - the system's MemAvailable plus free swap,
//   - under strict overcommit (vm.overcommit_memory = 2), CommitLimit less
//     Committed_AS.
// Each is generous: memory that might be had counts as had, so only a
// request larger than this certainly fails. A figure that cannot be read
// is left out; UINT64_MAX when none is known. Allocates nothing on the
// heap and never throws.
std::uint64_t UsableMemoryBytes();

// The bytes of a decoded bitmap of `width` x `height` pixels at
// `bitsPerPixel`, as the image library lays it out: height times the
// scanline pitch, which is width x bits per pixel in bytes rounded up to a
// multiple of 4. Exact for every 32-bit size.
std::uint64_t DecodedBitmapBytes(std::uint32_t width, std::uint32_t height,
                                 std::uint32_t bitsPerPixel);

#endif  // ZELVAN_FRONT_INTERNAL_MEMORY_BUDGET_H_

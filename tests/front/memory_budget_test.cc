// The memory this process may still use, and what a decoded bitmap needs.
#include "front/internal/memory_budget.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace {

TEST(MemoryBudget, DecodedBitmapBytesIsHeightTimesTheFourBytePitch) {
  struct SizeCase {
    std::uint32_t width, height, bpp;
    std::uint64_t bytes;
  };
  const SizeCase cases[] = {
      {1, 1, 8, 4},          {4, 1, 8, 4},       {5, 1, 8, 8},
      {3, 2, 24, 24},        {4, 3, 24, 36},     {1, 1, 1, 4},
      {33, 2, 1, 16},        {7, 1, 4, 4},       {9, 1, 4, 8},
      {3, 1, 16, 8},         {2, 5, 32, 40},     {3, 1, 48, 20},
      {1, 1, 128, 16},       {0, 100, 24, 0},    {100, 0, 24, 0},
      {65535, 65535, 8, 65535ull * 65536},
      {65535, 65535, 24, 65535ull * 196608},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 8, 0xFFFFFFFFull * 0x100000000ull},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 24, UINT64_MAX},  // saturates
      {0xFFFFFFFFu, 0xFFFFFFFFu, 128, UINT64_MAX},
  };
  for (const SizeCase& t : cases) {
    EXPECT_EQ(DecodedBitmapBytes(t.width, t.height, t.bpp), t.bytes)
        << t.width << " x " << t.height << " x " << t.bpp;
  }
}

// Pages of this process's size (field 0) or data (field 5) in /proc/self/statm.
std::uint64_t StatmBytes(int field) {
  std::ifstream in("/proc/self/statm");
  std::uint64_t value = 0;
  for (int i = 0; i <= field; ++i) in >> value;
  return value * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(MemoryBudget, UsableMemoryFollowsTheAddressSpaceAndDataLimits) {
  struct LimitCase {
    decltype(RLIMIT_AS) resource;
    int statmField;
  };
  constexpr std::uint64_t kRoom = std::uint64_t{256} << 20;
  for (const LimitCase& t : {LimitCase{RLIMIT_AS, 0}, LimitCase{RLIMIT_DATA, 5}}) {
    // In a child, so that the limit does not outlive the check.
    const pid_t pid = fork();
    if (pid == 0) {
      const rlimit limit = {StatmBytes(t.statmField) + kRoom, RLIM_INFINITY};
      if (setrlimit(t.resource, &limit) != 0) _exit(2);
      const std::uint64_t usable = UsableMemoryBytes();
      _exit(usable <= kRoom && usable >= kRoom - (std::uint64_t{8} << 20) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "resource " << t.resource;
  }
  // Without a limit of its own the process still has no more than the
  // machine's memory and swap.
  std::ifstream meminfo("/proc/meminfo");
  std::uint64_t total = 0;
  for (std::string key; meminfo >> key;) {
    std::uint64_t kib = 0;
    meminfo >> kib;
    if (key == "MemTotal:" || key == "SwapTotal:") total += kib << 10;
  }
  EXPECT_LE(UsableMemoryBytes(), total);
}

}  // namespace

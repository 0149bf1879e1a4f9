// The thread count from ZELVAN_THREADS and the cores this process may use.
#include "app/thread_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>

namespace {

// The core count is passed in as 6, a number no accepted setting in the table uses, so a fallback
// can't be mistaken for a parsed value.
TEST(ThreadCount, TakesWholeNumbersInRangeAndOtherwiseTheCores) {
  struct Case {
    const char* setting;
    unsigned threads;
    bool complains;
  };
  // Both ends of the range are probed: 1 and 1024 are taken, 0 and 1025 fall back to 6. An unset
  // variable falls back silently, an empty one with a complaint.
  const Case cases[] = {
      {nullptr, 6, false}, {"1", 1, false},     {"4", 4, false},
      {" 12 ", 12, false}, {"1024", 1024, false}, {"0", 6, true},
      {"1025", 6, true},   {"-2", 6, true},     {"", 6, true},
      {"4x", 6, true},     {"2.5", 6, true},    {"99999999999999999999", 6, true},
      {"two", 6, true},    {"0x10", 6, true},
  };
  for (const Case& c : cases) {
    const ThreadChoice choice = ChooseThreadCount(c.setting, 6);
    const std::string& complaint = choice.complaint;
    EXPECT_EQ(choice.count, c.threads) << (c.setting ? c.setting : "(unset)");
    EXPECT_EQ(!complaint.empty(), c.complains) << (c.setting ? c.setting : "(unset)");
    if (c.complains) {
      EXPECT_NE(complaint.find("ZELVAN_THREADS"), std::string::npos);
      EXPECT_NE(complaint.find("using 6 threads"), std::string::npos);
      EXPECT_EQ(complaint.find('\n'), std::string::npos);
    }
  }
}

TEST(ThreadCount, CountsTheCoresOfTheAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    // The CPU must come from the saved mask, since the kernel rejects a mask with no CPU the
    // process may use.
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  // EXPECT rather than ASSERT, so that a wrong count still reaches the restore below and later
  // tests don't stay pinned to one CPU.
  EXPECT_EQ(UsableCores(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_EQ(UsableCores(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

}  // namespace

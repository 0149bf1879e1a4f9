// The ordered pipeline under the streamed save, and the choice of its
// thread count.
#include "ordered_pipeline.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "thread_count.h"

namespace {

// Items take uneven times, so that workers finish out of order.
void Jitter(unsigned index) {
  // Consecutive items sleep 0, 119, 238 and then 57 microseconds, so with several workers item 3
  // can finish before item 2.
  std::this_thread::sleep_for(std::chrono::microseconds((index * 7919) % 300));
}

TEST(OrderedPipeline, ConsumesEveryItemOnceInOrder) {
  // Eight workers with one or five items leave some without work; a count of 0 must still succeed
  // without calling consume.
  for (unsigned workers : {1u, 2u, 3u, 8u}) {
    for (unsigned count : {0u, 1u, 5u, 200u}) {
      std::vector<unsigned> consumed;
      PipelineStages<std::vector<unsigned>, std::string> stages;
      stages.make = [](unsigned index, std::string& scratch,
                       std::vector<unsigned>& out) {
        Jitter(index);
        scratch.assign(index % 17, 'x');  // the scratch survives between items
        // Both length and contents depend on the index, so a result handed over under the wrong
        // index shows up: item 7 gives three elements of 7.
        out.assign(1 + index % 5, index);
        return true;
      };
      stages.consume = [&](unsigned index, const std::vector<unsigned>& out) {
        EXPECT_EQ(out.size(), 1 + index % 5);
        for (unsigned v : out) EXPECT_EQ(v, index);
        // A plain vector without a lock: this relies on consume calls never overlapping.
        consumed.push_back(index);
        return true;
      };
      ASSERT_TRUE(RunOrderedPipeline(count, workers, stages));
      ASSERT_EQ(consumed.size(), count) << workers << " workers";
      for (unsigned i = 0; i < count; ++i) EXPECT_EQ(consumed[i], i);
    }
  }
}

TEST(OrderedPipeline, BoundsTheItemsWaitingToBeConsumed) {
  const unsigned workers = 4;
  // Atomic because make runs on several workers at once, while mostAhead is touched by consume
  // alone until the run returns.
  std::atomic<unsigned> made(0);
  unsigned mostAhead = 0;
  PipelineStages<int, int> stages;
  stages.make = [&](unsigned, int&, int&) {
    ++made;
    return true;
  };
  stages.consume = [&](unsigned index, const int&) {
    // A slow consumer: the workers run ahead as far as they may.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The item being consumed is already made, so the subtraction cannot wrap. With 13 made at
    // index 5 the lead is 8, exactly the limit for 4 workers.
    mostAhead = std::max(mostAhead, made.load() - index);
    return true;
  };
  ASSERT_TRUE(RunOrderedPipeline(300u, workers, stages));
  EXPECT_LE(mostAhead, 2 * workers);
}

TEST(OrderedPipeline, StopsAtTheFirstFailure) {
  enum Failure { kMakeFails, kConsumeFails, kMakeThrows, kConsumeThrows };
  for (Failure failure : {kMakeFails, kConsumeFails, kMakeThrows, kConsumeThrows}) {
    for (unsigned workers : {1u, 3u}) {
      std::atomic<unsigned> made(0);
      unsigned consumed = 0;
      PipelineStages<int, int> stages;
      stages.make = [&](unsigned index, int&, int&) {
        ++made;
        // Counted before it throws, so the failing item is part of made. The exception must come
        // back as a false return, not escape the pipeline.
        if (index == 10 && failure == kMakeThrows) throw std::bad_alloc();
        return !(index == 10 && failure == kMakeFails);
      };
      stages.consume = [&](unsigned index, const int&) {
        if (index == 10 && failure == kConsumeThrows) throw std::bad_alloc();
        if (index == 10 && failure == kConsumeFails) return false;
        ++consumed;
        return true;
      };
      // The count is far above the bound below, so a pipeline that ran on after item 10 would
      // exceed it.
      EXPECT_FALSE(RunOrderedPipeline(100000u, workers, stages))
          << failure << ", " << workers << " workers";
      // Items 0 to 9 are consumed whichever stage fails. Made may reach 14 with one worker and 20
      // with three: 11 up to the failure, plus the window and one per worker.
      EXPECT_EQ(consumed, 10u);
      // Nothing is made far beyond the failure.
      EXPECT_LE(made.load(), 11 + 2 * workers + workers);
    }
  }
}

TEST(ThreadCount, TakesWholeNumbersInRangeAndOtherwiseTheCores) {
  struct Case {
    const char* setting;
    unsigned threads;
    bool complains;
  };
  // The fallback is 6 cores. An unset variable takes it silently; 1025 is replaced by 6 with a
  // complaint, not clamped to 1024.
  const Case cases[] = {
      {nullptr, 6, false}, {"1", 1, false},     {"4", 4, false},
      {" 12 ", 12, false}, {"1024", 1024, false}, {"0", 6, true},
      {"1025", 6, true},   {"-2", 6, true},     {"", 6, true},
      {"4x", 6, true},     {"2.5", 6, true},    {"99999999999999999999", 6, true},
      {"two", 6, true},    {"0x10", 6, true},
  };
  for (const Case& c : cases) {
    std::string complaint;
    EXPECT_EQ(ChooseThreadCount(c.setting, 6, complaint), c.threads)
        << (c.setting ? c.setting : "(unset)");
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
  // Picks a CPU already in the saved mask, since asking for one the process may not use would make
  // sched_setaffinity fail.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  EXPECT_EQ(UsableCores(), 1u);
  // Restored before the last check, so later tests on this thread, and threads they start, are not
  // confined to one CPU.
  ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
  EXPECT_EQ(UsableCores(), static_cast<unsigned>(CPU_COUNT(&saved)));
}

}  // namespace

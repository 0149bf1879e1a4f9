// The ordered pipeline under the streamed save.
#include "save/internal/ordered_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Items take uneven times, so that workers finish out of order.
void Jitter(unsigned index) {
  std::this_thread::sleep_for(std::chrono::microseconds((index * 7919) % 300));
}

TEST(OrderedPipeline, ConsumesEveryItemOnceInOrder) {
  for (unsigned workers : {1u, 2u, 3u, 8u}) {
    for (unsigned count : {0u, 1u, 5u, 200u}) {
      std::vector<unsigned> consumed;
      PipelineStages<std::vector<unsigned>, std::string> stages;
      stages.make = [](unsigned index, std::string& scratch,
                       std::vector<unsigned>& out) {
        Jitter(index);
        scratch.assign(index % 17, 'x');  // the scratch survives between items
        out.assign(1 + index % 5, index);
        return true;
      };
      stages.consume = [&](unsigned index, const std::vector<unsigned>& out) {
        EXPECT_EQ(out.size(), 1 + index % 5);
        for (unsigned v : out) EXPECT_EQ(v, index);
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
        if (index == 10 && failure == kMakeThrows) throw std::bad_alloc();
        return !(index == 10 && failure == kMakeFails);
      };
      stages.consume = [&](unsigned index, const int&) {
        if (index == 10 && failure == kConsumeThrows) throw std::bad_alloc();
        if (index == 10 && failure == kConsumeFails) return false;
        ++consumed;
        return true;
      };
      EXPECT_FALSE(RunOrderedPipeline(100000u, workers, stages))
          << failure << ", " << workers << " workers";
      // Items are consumed in order, so a failure in consuming item 10
      // comes after exactly ten; a failure in making it stops the others
      // wherever they are, so that fewer may have been consumed by then.
      const bool inOrder = workers == 1 || failure == kConsumeFails ||
                           failure == kConsumeThrows;
      if (inOrder) {
        EXPECT_EQ(consumed, 10u) << failure << ", " << workers << " workers";
      } else {
        EXPECT_LE(consumed, 10u) << failure << ", " << workers << " workers";
      }
      // Nothing is made far beyond the failure.
      EXPECT_LE(made.load(), 11 + 2 * workers + workers);
    }
  }
}

}  // namespace

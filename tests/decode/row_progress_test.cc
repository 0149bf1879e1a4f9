// The decode's progress as the threads that wait on it see it: a waiter
// returns once its rows are decoded and not before, a wait for the end only
// once the decode has ended, a failed decode lets every waiter go (with
// false unless its rows were there), and a wait needs no memory: the save
// waits for the whole source before it retries on one thread when memory
// has run out.
#include "decode/internal/row_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

// Blocks from operator new taken by the thread that counts them.
thread_local bool counting = false;
thread_local unsigned allocations = 0;

}  // namespace

// Every plain form, so that blocks the libraries take with one form and
// give back with another still meet (the sanitizers check that they do).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size) {
  if (void* block = operator new(size, std::nothrow)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
// Out of line: inlined into its callers, free() beside a block from
// operator new reads to the compiler as a mismatch.
namespace {
[[gnu::noinline]] void GiveBack(void* block) noexcept { std::free(block); }
}  // namespace
void operator delete(void* block) noexcept { GiveBack(block); }
void operator delete(void* block, std::size_t) noexcept { GiveBack(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { GiveBack(block); }
void operator delete[](void* block) noexcept { GiveBack(block); }
void operator delete[](void* block, std::size_t) noexcept { GiveBack(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { GiveBack(block); }

namespace {

constexpr unsigned kHeight = 100;

// A thread waiting for bitmap rows [lowestRow, kHeight), counting what
// its wait allocates.
struct Waiting {
  unsigned lowestRow;
  std::atomic<bool> returned{false};
  bool result = false;
  unsigned allocated = 0;
  std::thread thread;

  Waiting(RowProgress* progress, unsigned lowest) : lowestRow(lowest) {
    thread = std::thread([this, progress] {
      counting = true;
      const bool whole = progress->WaitFor(lowestRow);
      counting = false;
      allocated = allocations;
      result = whole;
      returned = true;
    });
  }
};

// The decoded top rows a wait for `lowestRow` needs; kHeight + 1 for a
// wait for the end.
unsigned Needs(unsigned lowestRow) {
  return lowestRow >= kHeight ? kHeight + 1 : kHeight - lowestRow;
}

// Lets the waiters reach their wait. A waiter that is slower returns at
// once when its rows are there: the checks below hold either way.
void LetThemWait() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// Waiters for the last row, the middle, the whole bitmap and the end (two
// ways), the same need twice, while the rows come in steps.
const unsigned kLowest[] = {99, 50, 50, 0, kHeight, 5000};

// A waiter for each of kLowest, each at its wait.
std::vector<std::unique_ptr<Waiting>> StartWaiters(RowProgress* progress) {
  std::vector<std::unique_ptr<Waiting>> waiting;
  for (unsigned lowest : kLowest) waiting.push_back(std::make_unique<Waiting>(progress, lowest));
  LetThemWait();
  return waiting;
}

TEST(RowProgressTest, EachWaiterReturnsOnceItsRowsAreThere) {
  RowProgress progress(kHeight);
  const std::vector<std::unique_ptr<Waiting>> waiting = StartWaiters(&progress);
  for (unsigned done : {0u, 1u, 49u, 50u, 99u, 100u}) {
    progress.RowsDone(done);
    LetThemWait();
    for (const auto& w : waiting) {
      if (Needs(w->lowestRow) > done) {
        EXPECT_FALSE(w->returned) << "rows from " << w->lowestRow << " after " << done;
      }
    }
  }
  progress.Ended(true);
  for (const auto& w : waiting) {
    w->thread.join();
    EXPECT_TRUE(w->result) << "rows from " << w->lowestRow;
    EXPECT_EQ(w->allocated, 0u) << "rows from " << w->lowestRow;
  }
  // After the end, waits return at once.
  for (unsigned lowest : kLowest) EXPECT_TRUE(progress.WaitFor(lowest)) << lowest;
}

TEST(RowProgressTest, AFailedDecodeLetsEveryWaiterGo) {
  RowProgress progress(kHeight);
  const std::vector<std::unique_ptr<Waiting>> waiting = StartWaiters(&progress);
  progress.RowsDone(50);
  progress.Ended(false);
  for (const auto& w : waiting) {
    w->thread.join();
    // Rows that were decoded count; anything more, and the end, do not.
    EXPECT_EQ(w->result, Needs(w->lowestRow) <= 50) << "rows from " << w->lowestRow;
    EXPECT_EQ(w->allocated, 0u) << "rows from " << w->lowestRow;
  }
  EXPECT_TRUE(progress.WaitFor(60));
  EXPECT_FALSE(progress.WaitFor(40));
  EXPECT_FALSE(progress.WaitFor(kHeight));
}

}  // namespace

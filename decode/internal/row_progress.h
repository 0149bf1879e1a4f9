// Rows of a bitmap decoded top row first on one thread while others wait
// for the rows they need: each waiter is woken once, when its rows are
// there (or the decode has failed), not at every row.
#ifndef ZELVAN_DECODE_INTERNAL_ROW_PROGRESS_H_
#define ZELVAN_DECODE_INTERNAL_ROW_PROGRESS_H_

#include <atomic>
#include <condition_variable>
#include <mutex>

class RowProgress {
 public:
  explicit RowProgress(unsigned height) : height_(height) {}

  // The decoder: `rows` top rows are decoded.
  void RowsDone(unsigned rows);
  // The decoder: it has ended, whole or not.
  void Ended(bool whole);

  // Returns once bitmap rows [lowestRow, height) are decoded, or for
  // lowestRow >= height once the decode has ended; false if it failed.
  bool WaitFor(unsigned lowestRow);

 private:
  // On the waiting thread's stack, linked in while it waits: a wait needs
  // no memory (the save waits for the whole source before it retries on
  // one thread, when memory has run out).
  struct Waiter {
    unsigned rowsNeeded;  // decoded top rows it needs; ~0u: the end
    bool woken = false;
    std::condition_variable wake;
    Waiter* next = nullptr;
  };
  // Wakes the waiters whose rows are there; with mutex_ held.
  void WakeReady();

  const unsigned height_;
  std::atomic<unsigned> done_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> failed_{false};
  // The fewest decoded rows any waiter needs; the decoder takes the lock
  // only when it reaches that many.
  std::atomic<unsigned> nextWake_{~0u};
  std::mutex mutex_;
  Waiter* waiters_ = nullptr;
};

#endif  // ZELVAN_DECODE_INTERNAL_ROW_PROGRESS_H_

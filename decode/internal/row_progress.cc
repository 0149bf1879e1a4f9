#include "decode/internal/row_progress.h"

#include <algorithm>

// done_ and nextWake_ are sequentially consistent: the decoder stores one
// and reads the other, a waiter the reverse, and one of them sees the other.
void RowProgress::RowsDone(unsigned rows) {
  done_.store(rows);
  if (rows < nextWake_.load()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  WakeReady();
}

void RowProgress::Ended(bool whole) {
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = !whole;
  ended_ = true;
  WakeReady();
}

void RowProgress::WakeReady() {
  const unsigned done = done_.load();
  unsigned next = ~0u;
  // The decoder's thread calls this too: nothing here needs memory (an
  // exception there would end the process).
  for (Waiter** link = &waiters_; *link != nullptr;) {
    Waiter* const waiter = *link;
    const bool ready = ended_ || (waiter->rowsNeeded != ~0u &&
                                  done >= waiter->rowsNeeded);
    if (ready) {
      *link = waiter->next;
      waiter->woken = true;
      waiter->wake.notify_one();
    } else {
      next = std::min(next, waiter->rowsNeeded);
      link = &waiter->next;
    }
  }
  nextWake_.store(next);
}

bool RowProgress::WaitFor(unsigned lowestRow) {
  const unsigned needed = lowestRow >= height_ ? ~0u : height_ - lowestRow;
  if (needed != ~0u && done_.load() >= needed)
    return true;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!ended_ && !(needed != ~0u && done_.load() >= needed)) {
    Waiter waiter;
    waiter.rowsNeeded = needed;
    // Last, so that waiters are woken in the order they came: the bands
    // that asked first are the first ones the save writes.
    Waiter** last = &waiters_;
    while (*last != nullptr) last = &(*last)->next;
    *last = &waiter;
    nextWake_.store(std::min(nextWake_.load(), needed));
    // The decoder may have passed the mark before it saw nextWake_.
    WakeReady();
    waiter.wake.wait(lock, [&] { return waiter.woken; });
  }
  if (needed != ~0u && done_.load() >= needed) return true;
  return ended_ && !failed_;
}

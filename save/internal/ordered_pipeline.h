// Work done in parallel, consumed in order, with bounded memory: items
// 0 .. count-1 are made on worker threads, the calling thread among them,
// and consumed one at a time, in index order, by whichever worker finishes
// the next one ("get work under one lock, do it in parallel, write in order
// from a ring of slots").
#ifndef ZELVAN_SAVE_INTERNAL_ORDERED_PIPELINE_H_
#define ZELVAN_SAVE_INTERNAL_ORDERED_PIPELINE_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "thread/own_stack_thread.h"

// The stack of a pipeline worker: it fills bands and runs the strips'
// encoder, whose state is on the heap, so 1 MiB is ample.
constexpr std::size_t kPipelineStackBytes = std::size_t{1} << 20;

// What an item is made into (Output, one per slot of the ring) and the
// worker's scratch space that survives from one item to the next (Scratch,
// one per worker). Both are reused, so they keep their capacity.
template <typename Output, typename Scratch>
struct PipelineStages {
  // Makes item `index` into `out`, using `scratch`; false on failure.
  std::function<bool(unsigned index, Scratch& scratch, Output& out)> make;
  // Consumes item `index`; false on failure.
  std::function<bool(unsigned index, const Output& out)> consume;
};

// Runs the stages over `count` items on `workers` threads, the calling
// thread among them. With one worker no thread is started: each item is made
// and consumed in turn on the calling thread. Otherwise every worker makes
// items, and whichever finishes the next item to be consumed consumes it and
// every made item after it, one thread at a time, so that no thread waits to
// be woken just to consume. At most 2 * workers made items wait to be
// consumed, so memory is bounded whatever `count` is. The first failure of
// either stage, or an exception out of one (std::bad_alloc), stops every
// thread (items being made are finished and dropped) and the call returns
// false; it never throws.
template <typename Output, typename Scratch>
bool RunOrderedPipeline(unsigned count, unsigned workers,
                        const PipelineStages<Output, Scratch>& stages) {
  if (workers <= 1) {
    try {
      Scratch scratch;
      Output out;
      for (unsigned i = 0; i < count; ++i) {
        if (!stages.make(i, scratch, out) || !stages.consume(i, out))
          return false;
      }
      return true;
    } catch (...) {
      return false;
    }
  }

  const unsigned slots = 2 * workers;
  std::vector<Output> outputs;
  std::vector<char> ready;
  try {
    outputs.resize(slots);
    ready.assign(slots, 0);
  } catch (...) {
    return false;
  }
  std::mutex mutex;
  std::condition_variable slotFreed;
  unsigned nextToMake = 0;
  unsigned nextToConsume = 0;
  bool consuming = false;
  bool stop = false;

  // Consumes made items in order while the next one is ready and no other
  // thread is consuming. Called with `lock` held; returns with it held.
  auto consumeReady = [&](std::unique_lock<std::mutex>& lock) {
    while (!stop && !consuming && nextToConsume < count &&
           ready[nextToConsume % slots] != 0) {
      consuming = true;
      const unsigned index = nextToConsume;
      lock.unlock();
      bool ok = false;
      try {
        ok = stages.consume(index, outputs[index % slots]);
      } catch (...) {
        ok = false;
      }
      lock.lock();
      ready[index % slots] = 0;
      nextToConsume = index + 1;
      consuming = false;
      if (!ok) stop = true;
      slotFreed.notify_all();
    }
  };

  auto work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    try {
      Scratch scratch;
      for (;;) {
        // Item i goes to slot i % slots, free once item i - slots is
        // consumed.
        slotFreed.wait(lock, [&] {
          return stop || nextToMake >= count ||
                 nextToMake < nextToConsume + slots;
        });
        if (stop || nextToMake >= count) return;
        const unsigned index = nextToMake++;
        lock.unlock();
        const bool ok = stages.make(index, scratch, outputs[index % slots]);
        lock.lock();
        if (!ok) {
          stop = true;
          slotFreed.notify_all();
          return;
        }
        ready[index % slots] = 1;
        consumeReady(lock);
      }
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      stop = true;
      slotFreed.notify_all();
    }
  };

  // A thread that cannot be started leaves the work to the others; the
  // calling thread is always one of the workers. Every thread is joined
  // and its stack released before this returns.
  std::vector<std::unique_ptr<OwnStackThread>> threads;
  try {
    threads.reserve(workers - 1);
    for (unsigned w = 1; w < workers; ++w) {
      auto thread = std::make_unique<OwnStackThread>(kPipelineStackBytes, work);
      if (!thread->Started()) break;
      threads.push_back(std::move(thread));
    }
  } catch (...) {
  }
  work();
  threads.clear();
  return !stop && nextToConsume == count;
}

#endif  // ZELVAN_SAVE_INTERNAL_ORDERED_PIPELINE_H_

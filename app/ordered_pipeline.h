// Work done in parallel, consumed in order, with bounded memory: items
// 0 .. count-1 are made on worker threads and handed one at a time, in
// index order, to a consumer on the calling thread ("get work under one
// lock, do it in parallel, write in order from a ring of slots").
#ifndef ZELVAN_APP_ORDERED_PIPELINE_H_
#define ZELVAN_APP_ORDERED_PIPELINE_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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

// Runs the stages over `count` items with `workers` threads making items.
// With one worker no thread is started: each item is made and consumed in
// turn on the calling thread. At most 2 * workers made items wait to be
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
  std::condition_variable changed;
  unsigned nextToMake = 0;
  unsigned nextToConsume = 0;
  bool stop = false;

  auto work = [&] {
    bool ok = true;
    try {
      Scratch scratch;
      for (;;) {
        unsigned index = 0;
        {
          std::unique_lock<std::mutex> lock(mutex);
          // Item i goes to slot i % slots, free once item i - slots is
          // consumed.
          changed.wait(lock, [&] {
            return stop || nextToMake >= count ||
                   nextToMake < nextToConsume + slots;
          });
          if (stop || nextToMake >= count) return;
          index = nextToMake++;
        }
        ok = stages.make(index, scratch, outputs[index % slots]);
        {
          std::lock_guard<std::mutex> lock(mutex);
          if (ok) {
            ready[index % slots] = 1;
          } else {
            stop = true;
          }
        }
        changed.notify_all();
        if (!ok) return;
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
      }
      changed.notify_all();
    }
  };

  // A thread that cannot be started leaves the work to the others.
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    try {
      if (threads.capacity() == 0) threads.reserve(workers);
      threads.emplace_back(work);
    } catch (...) {
      break;
    }
  }

  bool ok = !threads.empty();
  for (unsigned i = 0; ok && i < count; ++i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return stop || ready[i % slots] != 0; });
      if (ready[i % slots] == 0) {
        ok = false;
        break;
      }
    }
    try {
      ok = stages.consume(i, outputs[i % slots]);
    } catch (...) {
      ok = false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      ready[i % slots] = 0;
      nextToConsume = i + 1;
      if (!ok) stop = true;
    }
    changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  changed.notify_all();
  for (std::thread& thread : threads) thread.join();
  if (threads.empty()) {
    // Not even one thread: do the work here.
    return RunOrderedPipeline<Output, Scratch>(count, 1, stages);
  }
  return ok;
}

#endif  // ZELVAN_APP_ORDERED_PIPELINE_H_

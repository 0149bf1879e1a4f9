// A worker thread on a stack of its own, unmapped when the thread is
// joined. The C library keeps the stacks of finished threads that it
// allocated itself for reuse (up to 40 MiB of them); under an address-space
// limit those would still be held when a save that ran out of memory on
// several threads is tried again on one.
#ifndef ZELVAN_SAVE_INTERNAL_WORKER_THREAD_H_
#define ZELVAN_SAVE_INTERNAL_WORKER_THREAD_H_

#include <pthread.h>

#include <cstddef>
#include <functional>

class WorkerThread {
 public:
  // Starts `run` on a new thread; Started() says whether it could be (a
  // stack and a thread need memory).
  explicit WorkerThread(std::function<void()> run);
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // Joins the thread, then unmaps its stack.
  ~WorkerThread();

  bool Started() const { return started_; }

  // The stack each worker gets, its guard page apart.
  static std::size_t StackBytes();

 private:
  static void* Enter(void* self);

  std::function<void()> run_;
  void* mapping_ = nullptr;
  std::size_t mappingBytes_ = 0;
  pthread_t thread_ = {};
  bool started_ = false;
};

#endif  // ZELVAN_SAVE_INTERNAL_WORKER_THREAD_H_

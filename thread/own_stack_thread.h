// A thread on a stack of its own, unmapped when the thread is joined. The C
// library keeps the stacks of finished threads that it allocated itself for
// reuse (up to 40 MiB of them); under an address-space limit those would
// still be held by what follows, such as a save that ran out of memory on
// several threads and is tried again on one.
#ifndef ZELVAN_THREAD_OWN_STACK_THREAD_H_
#define ZELVAN_THREAD_OWN_STACK_THREAD_H_

#include <pthread.h>

#include <cstddef>
#include <functional>

class OwnStackThread {
 public:
  // Starts `run` on a new thread with a stack of `stackBytes` (more under
  // the sanitizers, whose frames are several times larger), its guard page
  // apart; Started() says whether it could be (a stack and a thread need
  // memory).
  OwnStackThread(std::size_t stackBytes, std::function<void()> run);
  OwnStackThread(const OwnStackThread&) = delete;
  OwnStackThread& operator=(const OwnStackThread&) = delete;
  // Joins the thread, then unmaps its stack.
  ~OwnStackThread();

  bool Started() const { return started_; }

 private:
  static void* Enter(void* self);

  std::function<void()> run_;
  void* mapping_ = nullptr;
  std::size_t mappingBytes_ = 0;
  pthread_t thread_ = {};
  bool started_ = false;
};

#endif  // ZELVAN_THREAD_OWN_STACK_THREAD_H_

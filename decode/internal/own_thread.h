// A decoder's thread on a stack of its own, unmapped when the thread is
// joined. The C library keeps the stacks of finished threads that it
// allocated itself for reuse (up to 40 MiB of them); under an address-space
// limit those would still be held by the save that follows the decode, and
// by its retry on one thread.
#ifndef ZELVAN_DECODE_INTERNAL_OWN_THREAD_H_
#define ZELVAN_DECODE_INTERNAL_OWN_THREAD_H_

#include <pthread.h>

#include <cstddef>
#include <functional>

class OwnThread {
 public:
  // Starts `run` on a new thread; Started() says whether it could be (a
  // stack and a thread need memory).
  explicit OwnThread(std::function<void()> run);
  OwnThread(const OwnThread&) = delete;
  OwnThread& operator=(const OwnThread&) = delete;
  // Joins the thread, then unmaps its stack.
  ~OwnThread();

  bool Started() const { return started_; }

 private:
  static void* Enter(void* self);

  std::function<void()> run_;
  void* mapping_ = nullptr;
  std::size_t mappingBytes_ = 0;
  pthread_t thread_ = {};
  bool started_ = false;
};

#endif  // ZELVAN_DECODE_INTERNAL_OWN_THREAD_H_

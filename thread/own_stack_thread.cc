/*
 * Guard page and stack are mapped as one block, and a pthread started on it runs the stored
 * callable through a static entry function. A failed mapping or thread start leaves the object
 * unstarted, and the destructor releases only what was obtained.
 */
#include "thread/own_stack_thread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr std::size_t kSanitizedStackBytes = std::size_t{8} << 20;

}  // namespace

OwnStackThread::OwnStackThread(std::size_t stackBytes, std::function<void()> run)
    : run_(std::move(run)) {
  // A floor, not a fixed size: 1 MiB becomes 8 MiB, while 16 MiB stays.
  if (kSanitized) stackBytes = std::max(stackBytes, kSanitizedStackBytes);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  mappingBytes_ = stackBytes + page;
  void* mapping = mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE,
                       -1, 0);
  if (mapping == MAP_FAILED) return;
  mapping_ = mapping;
  // The lowest page stops a stack that overflows (stacks grow down).
  mprotect(mapping_, page, PROT_NONE);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  // pthread_attr_setstack takes the lowest usable address, so the guard page is skipped here.
  if (pthread_attr_setstack(&attributes, static_cast<char*>(mapping_) + page,
                            stackBytes) == 0)
    started_ = pthread_create(&thread_, &attributes, Enter, this) == 0;
  pthread_attr_destroy(&attributes);
}

OwnStackThread::~OwnStackThread() {
  if (started_) pthread_join(thread_, nullptr);
  // Tested apart from started_, since the mapping exists even when thread creation failed.
  if (mapping_ != nullptr) munmap(mapping_, mappingBytes_);
}

void* OwnStackThread::Enter(void* self) {
  static_cast<OwnStackThread*>(self)->run_();
  return nullptr;
}

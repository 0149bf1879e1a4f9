#include "decode/internal/own_thread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace {

// libpng, libjpeg and libtiff keep their state on the heap: 2 MiB is
// ample. The sanitizers' frames are several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStackBytes = std::size_t{8} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kStackBytes = std::size_t{8} << 20;
#else
constexpr std::size_t kStackBytes = std::size_t{2} << 20;
#endif
#else
constexpr std::size_t kStackBytes = std::size_t{2} << 20;
#endif

}  // namespace

OwnThread::OwnThread(std::function<void()> run) : run_(std::move(run)) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  mappingBytes_ = kStackBytes + page;
  void* mapping = mmap(nullptr, mappingBytes_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE,
                       -1, 0);
  if (mapping == MAP_FAILED) return;
  mapping_ = mapping;
  // The lowest page stops a stack that overflows (stacks grow down).
  mprotect(mapping_, page, PROT_NONE);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstack(&attributes, static_cast<char*>(mapping_) + page,
                            kStackBytes) == 0)
    started_ = pthread_create(&thread_, &attributes, Enter, this) == 0;
  pthread_attr_destroy(&attributes);
}

OwnThread::~OwnThread() {
  if (started_) pthread_join(thread_, nullptr);
  if (mapping_ != nullptr) munmap(mapping_, mappingBytes_);
}

void* OwnThread::Enter(void* self) {
  static_cast<OwnThread*>(self)->run_();
  return nullptr;
}

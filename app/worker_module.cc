/*
 * Finds the worker module by paths relative to the running executable, loads it and returns its
 * entry table, or null with the reason in `why`. With ZELVAN_UNCONFINED_FOR_BENCH defined,
 * LoadTurnJob opens no module and returns LinkedTurnJob's table.
 */
#include "app/worker_module.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "front/console_text.h"

#ifdef ZELVAN_UNCONFINED_FOR_BENCH

const TurnJobEntries* LoadTurnJob(std::string&) { return &LinkedTurnJob(); }

#else

namespace {

constexpr const char* kModuleName = "zelvan-worker.so";

// The folder of the running executable, symbolic links resolved; "" when
// /proc does not say.
std::string ExecutableFolder() {
  char target[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", target, sizeof(target) - 1);
  if (length <= 0) return "";
  // readlink adds no terminating null, so the returned length bounds the string.
  const std::string path(target, static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  // Keeps the slash so that names append directly: "/opt/z/tool" gives "/opt/z/".
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

const TurnJobEntries* LoadTurnJob(std::string& why) {
  const std::string folder = ExecutableFolder();
  if (folder.empty()) {
    why = "/proc/self/exe does not name the executable";
    return nullptr;
  }
  const std::string candidates[] = {folder + kModuleName,
                                    folder + ZELVAN_WORKER_FROM_BINDIR};
  for (const std::string& path : candidates) {
    // Only a candidate that access cannot find gives way to the next; one that fails to load or
    // match ends the search with its own error.
    if (access(path.c_str(), F_OK) != 0) continue;
    // RTLD_NOW makes unresolved functions fail here, not at their first call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* error = dlerror();
      why = error != nullptr ? error : path + ": does not load";
      return nullptr;
    }
    using EntryFunction = const TurnJobEntries* (*)();
    const auto entry =
        reinterpret_cast<EntryFunction>(dlsym(module, kTurnJobSymbol));
    const TurnJobEntries* entries = entry != nullptr ? entry() : nullptr;
    if (entries == nullptr || entries->version != kTurnJobVersion) {
      why = path + " is not this build's worker module";
      return nullptr;
    }
    // The module stays open because its entries must remain callable.
    return entries;
  }
  why = std::string("neither ") + candidates[0] + " nor " + candidates[1] +
        " exists";
  return nullptr;
}

#endif

void SayModuleNotLoaded(const std::string& why) {
  std::fputs("The worker module cannot be loaded: ", stdout);
  PutShownOnConsole(why.c_str(), stdout);
  std::fputs(".\n", stdout);
}

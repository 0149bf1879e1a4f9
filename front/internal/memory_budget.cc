#include "front/internal/memory_budget.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace {

constexpr std::uint64_t kUnknown = UINT64_MAX;

// A cgroup v1 limit at or above this means "no limit" (the kernel shows its
// largest page count times the page size).
constexpr std::uint64_t kNoV1Limit = std::uint64_t{1} << 62;

std::uint64_t Less(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t Plus(std::uint64_t a, std::uint64_t b) {
  return a > kUnknown - b ? kUnknown : a + b;
}

// Calls onLine(line) for each line of the file at `path`, without its
// newline and NUL-terminated; a line longer than the buffer is seen cut
// short. False when the file cannot be opened. Reads with plain system
// calls into a buffer on the stack.
template <typename OnLine>
bool ForEachLine(const char* path, OnLine onLine) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  std::size_t used = 0;
  bool skipping = false;  // inside the rest of a line already seen cut
  for (;;) {
    const ssize_t got = read(fd, buffer + used, sizeof buffer - 1 - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
    std::size_t start = 0;
    for (std::size_t i = 0; i < used; ++i) {
      if (buffer[i] != '\n') continue;
      buffer[i] = '\0';
      if (!skipping) onLine(static_cast<const char*>(buffer + start));
      skipping = false;
      start = i + 1;
    }
    std::memmove(buffer, buffer + start, used - start);
    used -= start;
    if (used == sizeof buffer - 1) {
      buffer[used] = '\0';
      if (!skipping) onLine(static_cast<const char*>(buffer));
      skipping = true;
      used = 0;
    }
  }
  if (used > 0 && !skipping) {
    buffer[used] = '\0';
    onLine(static_cast<const char*>(buffer));
  }
  close(fd);
  return true;
}

// The decimal number at the start of `text` (after blanks), saturating;
// false when there is none.
bool ParseCount(const char* text, std::uint64_t& value) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return false;
  value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    const std::uint64_t digit = static_cast<std::uint64_t>(*text - '0');
    value = value > (kUnknown - digit) / 10 ? kUnknown : value * 10 + digit;
  }
  return true;
}

// The number on the first line of the file; `isMax` tells whether that line
// is the word "max" (cgroup v2's "no limit"). False when neither.
bool ReadCountFile(const char* path, std::uint64_t& value, bool* isMax = nullptr) {
  bool found = false, first = true;
  if (isMax != nullptr) *isMax = false;
  ForEachLine(path, [&](const char* line) {
    if (!first) return;
    first = false;
    if (isMax != nullptr && std::strncmp(line, "max", 3) == 0) {
      *isMax = found = true;
    } else {
      found = ParseCount(line, value);
    }
  });
  return found;
}

// The value of the line "<key> <number>" (the key given with its trailing
// separator, e.g. "MemAvailable:" or "file "), times `unit`.
bool ReadKeyedCount(const char* path, const char* key, std::uint64_t unit,
                    std::uint64_t& value) {
  const std::size_t keyLength = std::strlen(key);
  bool found = false;
  ForEachLine(path, [&](const char* line) {
    std::uint64_t count = 0;
    if (!found && std::strncmp(line, key, keyLength) == 0 &&
        ParseCount(line + keyLength, count)) {
      value = count > kUnknown / unit ? kUnknown : count * unit;
      found = true;
    }
  });
  return found;
}

// A path built in a fixed buffer; `ok` is false once it would not fit.
struct PathText {
  char text[4096] = {};
  std::size_t length = 0;
  bool ok = true;
  void Append(const char* piece, std::size_t n) {
    if (!ok || length + n >= sizeof text) {
      ok = false;
      return;
    }
    std::memcpy(text + length, piece, n);
    length += n;
    text[length] = '\0';
  }
  void Append(const char* piece) { Append(piece, std::strlen(piece)); }
};

struct SystemMemory {
  std::uint64_t available = kUnknown;  // MemAvailable plus free swap
  std::uint64_t swapFree = 0;
  std::uint64_t commitRoom = kUnknown;  // under strict overcommit only
};

SystemMemory ReadSystemMemory() {
  SystemMemory system;
  ReadKeyedCount("/proc/meminfo", "SwapFree:", 1024, system.swapFree);
  std::uint64_t available = 0;
  if (ReadKeyedCount("/proc/meminfo", "MemAvailable:", 1024, available))
    system.available = Plus(available, system.swapFree);
  std::uint64_t mode = 0, limit = 0, committed = 0;
  if (ReadCountFile("/proc/sys/vm/overcommit_memory", mode) && mode == 2 &&
      ReadKeyedCount("/proc/meminfo", "CommitLimit:", 1024, limit) &&
      ReadKeyedCount("/proc/meminfo", "Committed_AS:", 1024, committed))
    system.commitRoom = Less(limit, committed);
  return system;
}

// Room left under the address-space and data limits.
std::uint64_t ResourceLimitRoom() {
  std::uint64_t room = kUnknown;
  std::uint64_t sizePages = 0, dataPages = 0;
  bool haveStatm = false;
  ForEachLine("/proc/self/statm", [&](const char* line) {
    // size resident shared text lib data dt, in pages
    const char* p = line;
    std::uint64_t fields[6] = {};
    for (int i = 0; i < 6; ++i) {
      if (!ParseCount(p, fields[i])) return;
      while (*p == ' ') ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    sizePages = fields[0];
    dataPages = fields[5];
    haveStatm = true;
  });
  const long pageSize = sysconf(_SC_PAGESIZE);
  const std::uint64_t page = pageSize > 0 ? static_cast<std::uint64_t>(pageSize) : 4096;
  const std::uint64_t size = haveStatm ? sizePages * page : 0;
  const std::uint64_t data = haveStatm ? dataPages * page : 0;
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    room = std::min(room, Less(limit.rlim_cur, size));
  if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    room = std::min(room, Less(limit.rlim_cur, data));
  return room;
}

// Room in one cgroup directory, `dir` (ending in '/'), of version 2 or 1.
std::uint64_t CgroupDirectoryRoom(const PathText& dir, bool v2,
                                  const SystemMemory& system) {
  auto file = [&dir](const char* name) {
    PathText path = dir;
    path.Append(name);
    return path;
  };
  std::uint64_t limit = 0, usage = 0, cache = 0;
  if (v2) {
    bool noLimit = false;
    if (!ReadCountFile(file("memory.max").text, limit, &noLimit) || noLimit)
      return kUnknown;
    if (!ReadCountFile(file("memory.current").text, usage)) return kUnknown;
    ReadKeyedCount(file("memory.stat").text, "file ", 1, cache);
    std::uint64_t swapRoom = system.swapFree;
    std::uint64_t swapLimit = 0, swapUsage = 0;
    bool swapNoLimit = false;
    if (ReadCountFile(file("memory.swap.max").text, swapLimit, &swapNoLimit) &&
        !swapNoLimit && ReadCountFile(file("memory.swap.current").text, swapUsage))
      swapRoom = std::min(swapRoom, Less(swapLimit, swapUsage));
    return Plus(Less(limit, Less(usage, cache)), swapRoom);
  }
  if (!ReadCountFile(file("memory.limit_in_bytes").text, limit) || limit >= kNoV1Limit)
    return kUnknown;
  if (!ReadCountFile(file("memory.usage_in_bytes").text, usage)) return kUnknown;
  if (!ReadKeyedCount(file("memory.stat").text, "total_cache ", 1, cache))
    ReadKeyedCount(file("memory.stat").text, "cache ", 1, cache);
  std::uint64_t room = Plus(Less(limit, Less(usage, cache)), system.swapFree);
  std::uint64_t bothLimit = 0, bothUsage = 0;
  if (ReadCountFile(file("memory.memsw.limit_in_bytes").text, bothLimit) &&
      bothLimit < kNoV1Limit &&
      ReadCountFile(file("memory.memsw.usage_in_bytes").text, bothUsage))
    room = std::min(room, Less(bothLimit, Less(bothUsage, cache)));
  return room;
}

// Finds in /proc/self/mountinfo where the hierarchy is mounted (cgroup2, or
// the cgroup v1 hierarchy holding the memory controller): `mountPoint`,
// and `root`, the hierarchy's directory that is mounted there.
bool FindCgroupMount(bool v2, PathText& mountPoint, PathText& root) {
  bool found = false;
  ForEachLine("/proc/self/mountinfo", [&](const char* line) {
    if (found) return;
    // id parent major:minor root mount-point options... - type source super
    const char* fields[5];
    std::size_t lengths[5];
    const char* p = line;
    for (int i = 0; i < 5; ++i) {
      while (*p == ' ') ++p;
      fields[i] = p;
      while (*p != ' ' && *p != '\0') ++p;
      lengths[i] = static_cast<std::size_t>(p - fields[i]);
    }
    const char* dash = std::strstr(p, " - ");
    if (dash == nullptr) return;
    const char* type = dash + 3;
    const char* typeEnd = std::strchr(type, ' ');
    if (typeEnd == nullptr) return;
    const std::string_view typeName(type, static_cast<std::size_t>(typeEnd - type));
    if (v2 ? typeName != "cgroup2" : typeName != "cgroup") return;
    if (!v2) {
      // The super options, after the source, must list "memory".
      const char* source = typeEnd + 1;
      const char* options = std::strchr(source, ' ');
      if (options == nullptr) return;
      bool memory = false;
      for (const char* o = options + 1; *o != '\0';) {
        const char* end = o;
        while (*end != ',' && *end != '\0') ++end;
        if (std::string_view(o, static_cast<std::size_t>(end - o)) == "memory") memory = true;
        o = *end == ',' ? end + 1 : end;
      }
      if (!memory) return;
    }
    root = PathText();
    mountPoint = PathText();
    root.Append(fields[3], lengths[3]);
    mountPoint.Append(fields[4], lengths[4]);
    found = root.ok && mountPoint.ok;
  });
  return found;
}

// The smallest room in this process's memory cgroup and those above it,
// for the hierarchy of version 2 or 1.
std::uint64_t CgroupRoom(bool v2, const SystemMemory& system) {
  PathText group;  // the process's group, relative to the hierarchy's root
  bool inGroup = false;
  ForEachLine("/proc/self/cgroup", [&](const char* line) {
    if (inGroup) return;
    // id:controllers:path
    const char* first = std::strchr(line, ':');
    const char* second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
    if (second == nullptr) return;
    const std::string_view controllers(first + 1, static_cast<std::size_t>(second - first - 1));
    bool wanted = v2 && controllers.empty() && std::strncmp(line, "0:", 2) == 0;
    for (std::size_t at = 0; !v2 && at <= controllers.size();) {
      std::size_t end = controllers.find(',', at);
      if (end == std::string_view::npos) end = controllers.size();
      if (controllers.substr(at, end - at) == "memory") wanted = true;
      at = end + 1;
    }
    if (!wanted) return;
    group = PathText();
    group.Append(second + 1);
    inGroup = group.ok && group.text[0] == '/';
  });
  PathText mountPoint, root;
  if (!inGroup || !FindCgroupMount(v2, mountPoint, root)) return kUnknown;

  // The group as seen under the mount point: its path less the mounted
  // root. A group outside the mounted part cannot be read.
  const char* below = group.text;
  if (std::strcmp(root.text, "/") != 0) {
    if (std::strncmp(group.text, root.text, root.length) != 0 ||
        (group.text[root.length] != '/' && group.text[root.length] != '\0'))
      return kUnknown;
    below += root.length;
  }
  PathText dir = mountPoint;
  const std::size_t top = dir.length;  // the mount point itself
  dir.Append(below);
  if (!dir.ok) return kUnknown;
  // From the group up to the mount point, each directory's own limit.
  std::uint64_t room = kUnknown;
  for (;;) {
    while (dir.length > top && dir.text[dir.length - 1] == '/') dir.text[--dir.length] = '\0';
    PathText withSlash = dir;
    withSlash.Append("/");
    if (withSlash.ok) room = std::min(room, CgroupDirectoryRoom(withSlash, v2, system));
    if (dir.length <= top) break;
    while (dir.length > top && dir.text[dir.length - 1] != '/') dir.text[--dir.length] = '\0';
  }
  return room;
}

}  // namespace

std::uint64_t UsableMemoryBytes() {
  const SystemMemory system = ReadSystemMemory();
  std::uint64_t room = std::min(system.available, system.commitRoom);
  room = std::min(room, ResourceLimitRoom());
  room = std::min(room, CgroupRoom(true, system));
  room = std::min(room, CgroupRoom(false, system));
  return room;
}

std::uint64_t DecodedBitmapBytes(std::uint32_t width, std::uint32_t height,
                                 std::uint32_t bitsPerPixel) {
  // width x bits fits in 64 bits; the product with height may not.
  const std::uint64_t lineBytes =
      (std::uint64_t{width} * bitsPerPixel + 7) / 8;
  const std::uint64_t pitch = (lineBytes + 3) / 4 * 4;
  if (height != 0 && pitch > kUnknown / height) return kUnknown;
  return pitch * height;
}

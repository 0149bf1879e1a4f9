// Opening the input, which needs nothing of the image library but the
// message for a path that cannot be opened: the part of the loader that the
// process that never maps the library runs (app/main.cc).
#ifndef ZELVAN_FRONT_INPUT_FILE_H_
#define ZELVAN_FRONT_INPUT_FILE_H_

#include <cstdint>

// OpenInputFile of front/image_io.h, with `cannotOpen` printing what is said
// of a path that cannot be opened (there: ReportCannotOpen). Returns the
// descriptor of the regular file, or -1 after the line for it.
int OpenInputFile(const char* path, void (*cannotOpen)(const char* path));

// Prints `File "<path>"` and then `rest` on standard output, the path shown
// as ShownOnConsole shows it.
void PrintFileLine(const char* path, const char* rest);

// The part of the memory a load may use (LoadGuards of front/image_io.h)
// that is the same for every process of the same memory cgroups: the
// system's MemAvailable and free swap, strict overcommit's room and each
// cgroup's room, as front/internal/memory_budget.h counts them, read from
// /proc and the cgroup files. Reading them takes a while, so the zelvan
// process reads them while the worker starts.
std::uint64_t SharedMemoryRoom();

#endif  // ZELVAN_FRONT_INPUT_FILE_H_

// A growing in-memory file for scratch libtiff handles: the strips of one
// band are compressed into it, and libtiff is asked its default layout on
// it.
#ifndef ZELVAN_TIFF_INTERNAL_MEMORY_FILE_H_
#define ZELVAN_TIFF_INTERNAL_MEMORY_FILE_H_

#include <FreeImage.h>

#include <cstdint>
#include <vector>

#include "tiff/internal/handle.h"

struct MemoryFile {
  std::vector<BYTE>* bytes;
  std::uint64_t position;
  bool discard = false;  // while set, writes are taken and dropped
  // The handle's report: a write that finds no memory marks it failed with
  // its reason said, since the caller says the save lacked memory, and
  // libtiff's "Write error at scanline" would read as a failing disk.
  TiffReport* report = nullptr;
};

// A scratch handle called `name` for writing into `file`.
TIFF* OpenMemoryHandle(const char* name, MemoryFile& file, TiffReport* report);

#endif  // ZELVAN_TIFF_INTERNAL_MEMORY_FILE_H_

/*
 * Backs a libtiff write handle with the caller's byte vector. libtiff gets the MemoryFile's
 * address as its client handle, so that struct and its vector must outlive the TIFF. Writes land
 * at the position that seeks also use, and grow the vector when they pass its end.
 */
#include "tiff/internal/memory_file.h"

#include <cstring>
#include <new>

namespace {

tmsize_t WriteMemory(thandle_t handle, void* data, tmsize_t size) {
  MemoryFile& file = *static_cast<MemoryFile*>(handle);
  // Claims success but moves neither the position nor the vector, so later writes carry on from
  // the same place.
  if (file.discard) return size;
  const BYTE* bytes = static_cast<const BYTE*>(data);
  const std::size_t count = static_cast<std::size_t>(size);
  try {
    if (file.position == file.bytes->size()) {
      // Appending, which is what libtiff does with strips.
      file.bytes->insert(file.bytes->end(), bytes, bytes + count);
    } else {
      // With 10 bytes held, 4 bytes at position 8 grow the vector to 12.
      if (file.position + count > file.bytes->size())
        file.bytes->resize(file.position + count);
      std::memcpy(file.bytes->data() + file.position, bytes, count);
    }
  } catch (const std::bad_alloc&) {
    if (file.report != nullptr) file.report->failed = file.report->reasonSaid = true;
    return -1;
  }
  file.position += count;
  return size;
}

toff_t SeekMemory(thandle_t handle, toff_t offset, int whence) {
  MemoryFile& file = *static_cast<MemoryFile*>(handle);
  return SeekWithin(file.position, file.bytes->size(), offset, whence);
}

toff_t SizeOfMemory(thandle_t handle) {
  return static_cast<MemoryFile*>(handle)->bytes->size();
}

}  // namespace

TIFF* OpenMemoryHandle(const char* name, MemoryFile& file, TiffReport* report) {
  const TiffClientIo io = {&file,      ReadNothing,  WriteMemory,
                           SeekMemory, CloseNothing, SizeOfMemory};
  return OpenTiffHandle(name, "w", io, report);
}

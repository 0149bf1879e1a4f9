// Only what the library's decoder costs: loads the picture the way zelvan
// loads it and releases it. The whole-command benchmark compares zelvan
// with this program: the decode is the part of a turn the tool cannot
// make faster.
//
// Usage: load_only <input_file>
#include <FreeImage.h>

#include <cstdio>

#include "front/image_io.h"

int main(int argc, char** argv) {
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  if (argc != 2) {
    std::fprintf(stderr, "usage: load_only <input_file>\n");
    return 2;
  }
  FIBITMAP* source = LoadAnyImage(argv[1], 0);
  if (source == nullptr) return 1;
  FreeImage_Unload(source);
  return 0;
}

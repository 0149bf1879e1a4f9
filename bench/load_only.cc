// Only what the library's decoder costs: loads the picture through the
// front end with the library alone and releases it. The whole-command
// benchmark compares zelvan with this program. With --own, loads it as
// zelvan does: with the own decoders where they take the file, on every
// core.
//
// Usage: load_only [--own] <input_file>
#include <FreeImage.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "front/image_io.h"

int main(int argc, char** argv) {
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  const bool own = argc == 3 && std::strcmp(argv[1], "--own") == 0;
  if (argc != 2 && !own) {
    std::fprintf(stderr, "usage: load_only [--own] <input_file>\n");
    return 2;
  }
  LoadOptions options;
  options.ownDecoders = own;
  options.threads = own ? std::thread::hardware_concurrency() : 1;
  FIBITMAP* source = LoadAnyImage(argv[argc - 1], 0, options);
  if (source == nullptr) return 1;
  UnloadPicture(source);
  return 0;
}

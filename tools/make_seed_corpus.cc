// Writes the format samples into a directory, one file each, and prints for
// each what the library makes of it. Usage: make_seed_corpus <directory>
#include <FreeImage.h>

#include <cstdio>
#include <string>

#include "tools/format_samples.h"

// The directory must already exist, as fopen does not create it. Only failed writes affect the
// exit status; a sample the library cannot load is merely reported.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seed_corpus <directory>\n");
    return 2;
  }
  int failures = 0;
  for (const FormatSample& sample : MakeFormatSamples()) {
    const std::string path = std::string(argv[1]) + "/" + sample.name;
    FILE* out = std::fopen(path.c_str(), "wb");
    // The null test comes first so that fwrite is never called without a file.
    const bool written =
        out != nullptr &&
        std::fwrite(sample.bytes.data(), 1, sample.bytes.size(), out) == sample.bytes.size();
    // Closing before the load flushes buffered bytes, so the library reads the whole file.
    if (out != nullptr && std::fclose(out) != 0) failures++;
    if (!written) {
      std::fprintf(stderr, "make_seed_corpus: could not write %s\n", path.c_str());
      ++failures;
      continue;
    }
    FIBITMAP* image = FreeImage_Load(sample.fif, path.c_str(), 0);
    // The temporary string behind c_str() lives until the printf call has finished.
    std::printf("%-24s %6zu bytes  %s\n", sample.name.c_str(), sample.bytes.size(),
                image == nullptr ? "does not load"
                                 : (std::to_string(FreeImage_GetWidth(image)) + "x" +
                                    std::to_string(FreeImage_GetHeight(image)) + "x" +
                                    std::to_string(FreeImage_GetBPP(image)))
                                       .c_str());
    if (image != nullptr) FreeImage_Unload(image);
  }
  return failures == 0 ? 0 : 1;
}

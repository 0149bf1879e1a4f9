// Tiny pictures in every format the image library reads, made here rather
// than taken from anywhere: the library writes the formats it can write,
// and the few read-only formats are put together byte by byte. They seed
// the fuzzers and feed the tests of damaged input.
#ifndef ZELVAN_TOOLS_FORMAT_SAMPLES_H_
#define ZELVAN_TOOLS_FORMAT_SAMPLES_H_

#include <FreeImage.h>

#include <string>
#include <vector>

struct FormatSample {
  std::string name;          // e.g. "png-bitmap-24.png": format, type, depth
  FREE_IMAGE_FORMAT fif;     // the format it is written in
  std::vector<BYTE> bytes;   // the whole file
};

// Every sample, in a fixed order and with fixed contents.
std::vector<FormatSample> MakeFormatSamples();

#endif  // ZELVAN_TOOLS_FORMAT_SAMPLES_H_

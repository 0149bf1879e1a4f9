// The swap of a 24-bit pixel's first and third samples, against the plain
// byte-by-byte swap, for every length around the vector steps and at odd
// addresses. The buffer ends where the pixels do, so that a step reading
// or writing past them shows under the address sanitizer.
#include "save/internal/sample_order.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <utility>
#include <vector>

namespace {

TEST(SampleOrder, SwapsEveryPixelAndNothingElse) {
  std::mt19937 rng(5);
  for (std::size_t pixels = 0; pixels <= 50; ++pixels) {
    for (std::size_t offset = 0; offset < 4; ++offset) {
      std::vector<unsigned char> bytes(offset + pixels * 3);
      for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
      std::vector<unsigned char> expected = bytes;
      for (std::size_t p = 0; p < pixels; ++p)
        std::swap(expected[offset + 3 * p], expected[offset + 3 * p + 2]);
      SwapFirstAndThirdSamples(bytes.data() + offset, pixels * 3);
      EXPECT_EQ(bytes, expected) << pixels << " pixels at offset " << offset;
    }
  }
}

}  // namespace

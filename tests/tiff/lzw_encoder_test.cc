// The tool's LZW encoder and predictor against libtiff's, byte for byte:
// raw strips of every shape that reaches one of libtiff's rules (the first
// and last codes, each change of code width, the full table, the ratio
// check both ways), and whole bands of pictures through CompressStrips.
#include "tiff/internal/lzw_encoder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tiff/internal/memory_file.h"
#include "tiff/strip_file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// libtiff's LZW of `data` as one strip, without the predictor.
Bytes LibtiffLzw(const Bytes& data) {
  std::vector<BYTE> file;
  MemoryFile memory{&file, 0};
  TiffReport report;
  TIFF* tiff = OpenMemoryHandle("oracle.tif", memory, &report);
  EXPECT_NE(tiff, nullptr);
  if (tiff == nullptr) return {};
  const uint32_t width = std::max<std::size_t>(data.size(), 1);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  Bytes copy = data;
  copy.push_back(0);  // a valid pointer for the empty strip
  const std::size_t before = file.size();
  EXPECT_GE(TIFFWriteEncodedStrip(tiff, 0, copy.data(),
                                  static_cast<tmsize_t>(data.size())),
            0);
  Bytes strip(file.begin() + static_cast<std::ptrdiff_t>(before), file.end());
  DropTiffHandle(tiff, memory.discard);
  EXPECT_FALSE(report.failed);
  return strip;
}

Bytes OwnLzw(LzwDictionary& dictionary, const Bytes& data,
             LzwCounts* counts = nullptr) {
  Bytes out(LzwBound(data.size()));
  out.resize(EncodeLzw(dictionary, data.data(), data.size(), out.data(), counts));
  return out;
}

// Where two encodings first differ, for the failure message.
std::string FirstDifference(const Bytes& own, const Bytes& libtiff) {
  std::size_t i = 0;
  while (i < own.size() && i < libtiff.size() && own[i] == libtiff[i]) ++i;
  return "sizes " + std::to_string(own.size()) + " and " +
         std::to_string(libtiff.size()) + ", first difference at byte " +
         std::to_string(i);
}

Bytes Random(std::size_t size, unsigned alphabet, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes data(size);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(rng() % alphabet);
  return data;
}

Bytes Repeated(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

Bytes Ramp(std::size_t size, unsigned step) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * step);
  return data;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes data;
  for (const Bytes& part : parts) data.insert(data.end(), part.begin(), part.end());
  return data;
}

struct StripCase {
  const char* what;
  Bytes data;
};

// Strips chosen for one rule each; the dictionary is shared, as a worker's
// is from strip to strip.
TEST(LzwEncoder, WritesLibtiffsBytesForEveryKindOfStrip) {
  const std::vector<StripCase> cases = {
      {"empty: the end code alone", {}},
      {"one byte", {7}},
      {"two equal bytes", {9, 9}},
      {"two bytes", {0, 255}},
      {"all bytes equal, short", Repeated(300, 0)},
      {"all bytes equal, past the ratio checks", Repeated(200000, 255)},
      {"all 256 values once", Ramp(256, 1)},
      {"all distinct pairs", Ramp(70000, 7)},
      {"a ramp", Ramp(50000, 1)},
      {"random, table full many times", Random(100000, 256, 1)},
      {"random over four values", Random(100000, 4, 2)},
      {"random over two values", Random(300000, 2, 3)},
      {"flat, then noise: the ratio falls",
       Joined({Repeated(12000, 0), Random(30000, 3, 4)})},
      {"noise, then flat", Joined({Random(30000, 3, 5), Repeated(40000, 1)})},
      {"a flat strip long enough to fill the table", Repeated(8000000, 0)},
  };
  LzwDictionary dictionary;
  for (const StripCase& c : cases) {
    const Bytes own = OwnLzw(dictionary, c.data);
    const Bytes libtiff = LibtiffLzw(c.data);
    EXPECT_TRUE(own == libtiff) << c.what << ": " << FirstDifference(own, libtiff);
    EXPECT_LE(own.size(), LzwBound(c.data.size())) << c.what;
  }
}

// The strips above reach the rules they are meant for.
TEST(LzwEncoder, StripsReachTheClearRules) {
  LzwDictionary dictionary;
  LzwCounts full;
  OwnLzw(dictionary, Random(100000, 256, 1), &full);
  EXPECT_GE(full.fullClears, 10u);
  LzwCounts falling;
  OwnLzw(dictionary, Joined({Repeated(12000, 0), Random(30000, 3, 4)}), &falling);
  EXPECT_GE(falling.ratioClears, 1u);
  LzwCounts rising;
  OwnLzw(dictionary, Repeated(200000, 255), &rising);
  EXPECT_GE(rising.ratioChecks, 2u);
  EXPECT_EQ(rising.ratioClears, 0u);
  EXPECT_EQ(rising.fullClears, 0u);
}

// Every length of strip from 1 to 6000 bytes of the same data, so that a
// strip ends right before, at and after every change of code width and the
// first full table, where the last code and the end code change width.
TEST(LzwEncoder, EveryLengthAroundEveryWidthChangeAndFullTable) {
  struct Source {
    const char* what;
    Bytes data;
  };
  const std::vector<Source> sources = {
      {"random bytes", Random(6000, 256, 11)},
      {"random over sixteen values", Random(6000, 16, 12)},
  };
  LzwDictionary dictionary;
  for (const Source& source : sources) {
    unsigned wrong = 0;
    for (std::size_t n = 1; n <= source.data.size() && wrong < 5; ++n) {
      const Bytes prefix(source.data.begin(),
                         source.data.begin() + static_cast<std::ptrdiff_t>(n));
      const Bytes own = OwnLzw(dictionary, prefix);
      const Bytes libtiff = LibtiffLzw(prefix);
      if (own != libtiff) {
        ++wrong;
        ADD_FAILURE() << source.what << ", " << n << " bytes: "
                      << FirstDifference(own, libtiff);
      }
    }
  }
  LzwCounts counts;
  OwnLzw(dictionary, sources[0].data, &counts);
  EXPECT_GE(counts.fullClears, 1u);
}

// libtiff checks the ratio only on a new string after which the codes keep
// their width. Noise then a run of one byte, the noise as long as it takes
// for the first new string past the 10000th byte to be the 254th code (the
// first 10-bit one) for some length, then noise again, where the checks'
// positions decide where the table is cleared.
TEST(LzwEncoder, RatioCheckWaitsPastAWidthChange) {
  LzwDictionary dictionary;
  for (std::size_t noise = 60; noise <= 180; ++noise) {
    const Bytes data =
        Joined({Random(noise, 256, 41), Repeated(30000, 0), Random(30000, 3, 42)});
    const Bytes own = OwnLzw(dictionary, data);
    const Bytes libtiff = LibtiffLzw(data);
    ASSERT_TRUE(own == libtiff) << noise << " bytes of noise: "
                                << FirstDifference(own, libtiff);
  }
}

// A background run is taken as the longest known run it repeats, found
// eight bytes at a time: runs of every length up to 600, each ended by
// another byte, so that a run ends at every place in a word and at every
// known run's length; then strips that end inside a run, at every length.
TEST(LzwEncoder, RunsEndAtEveryLength) {
  Bytes growing;
  for (std::size_t k = 1; k <= 600; ++k) {
    growing.insert(growing.end(), k, 0);
    growing.push_back(1);
  }
  LzwDictionary dictionary;
  ASSERT_TRUE(OwnLzw(dictionary, growing) == LibtiffLzw(growing));
  const Bytes head(growing.begin(), growing.begin() + 5000);
  for (std::size_t n = 1; n <= 80; ++n) {
    const Bytes data = Joined({head, Repeated(n, 0)});
    const Bytes own = OwnLzw(dictionary, data);
    const Bytes libtiff = LibtiffLzw(data);
    ASSERT_TRUE(own == libtiff) << "a last run of " << n << ": "
                                << FirstDifference(own, libtiff);
  }
}

// Strips made of runs of random kinds and lengths, as a fuzzer would.
TEST(LzwEncoder, MixedStripsFromASeededGenerator) {
  std::mt19937 rng(20261225);
  LzwDictionary dictionary;
  for (int i = 0; i < 300; ++i) {
    Bytes data;
    const int runs = 1 + static_cast<int>(rng() % 6);
    for (int r = 0; r < runs; ++r) {
      const std::size_t size = rng() % 20000;
      switch (rng() % 3) {
        case 0:
          data.insert(data.end(), size, static_cast<std::uint8_t>(rng()));
          break;
        case 1: {
          const Bytes noise = Random(size, 1 + rng() % 256, rng());
          data.insert(data.end(), noise.begin(), noise.end());
          break;
        }
        default: {
          const Bytes ramp = Ramp(size, 1 + rng() % 5);
          data.insert(data.end(), ramp.begin(), ramp.end());
        }
      }
    }
    const Bytes own = OwnLzw(dictionary, data);
    const Bytes libtiff = LibtiffLzw(data);
    ASSERT_TRUE(own == libtiff) << "case " << i << ": " << FirstDifference(own, libtiff);
  }
}

// A plain LZW dictionary that follows the codes the encoder hands out, so
// that a test can choose each next byte knowing which string it makes.
// Strips built with it stay short of a full table and of a ratio check
// that could clear it.
struct FollowedLzw {
  std::map<std::uint32_t, unsigned> codes;  // prefix << 8 | byte -> code
  std::map<unsigned, std::pair<unsigned, unsigned>> pairs;  // code -> the pair
  unsigned current = 0;  // the code of the string read so far
  unsigned next = 258;
  Bytes data;

  bool Knows(unsigned prefix, unsigned byte) const {
    return codes.count(prefix << 8 | byte) != 0;
  }
  void Put(unsigned byte) {
    data.push_back(static_cast<std::uint8_t>(byte));
    if (data.size() == 1) {
      current = byte;
      return;
    }
    const auto known = codes.find(current << 8 | byte);
    if (known != codes.end()) {
      current = known->second;
      return;
    }
    codes[current << 8 | byte] = next;
    if (current < 256) pairs[next] = {current, byte};
    ++next;
    current = byte;
  }
  // Reads the pair `pair` as a string of its own.
  void PutPair(std::pair<unsigned, unsigned> pair) {
    if (Knows(current, pair.first) || current >= 256) {
      // A byte after which neither the string read so far nor the pair's
      // first byte makes a known string.
      unsigned z = 0;
      while (Knows(current, z) || Knows(z, pair.first)) ++z;
      Put(z);
    }
    Put(pair.first);
    Put(pair.second);
  }
};

// More strings than the table probes for share one first slot, so that
// the last of them are kept apart and then found there again: pairs from
// noise, then each pair whose code has a byte that puts their string on
// the crowded slot, read with that byte, twice over.
TEST(LzwEncoder, StringsCrowdedOntoOneSlot) {
  FollowedLzw lzw;
  const Bytes noise = Random(2500, 256, 51);
  for (const std::uint8_t b : noise) lzw.Put(b);
  // The slot that the most pairs' strings can be put on.
  std::vector<std::vector<std::pair<unsigned, unsigned>>> onSlot(1u << 14);
  for (const auto& [code, pair] : lzw.pairs)
    for (unsigned byte = 0; byte < 256; ++byte)
      onSlot[LzwFirstSlot(code, byte)].push_back({code, byte});
  const auto crowded = std::max_element(
      onSlot.begin(), onSlot.end(),
      [](const auto& a, const auto& b) { return a.size() < b.size(); });
  ASSERT_GE(crowded->size(), 24u);
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [code, byte] : *crowded) {
      lzw.PutPair(lzw.pairs.at(code));
      ASSERT_EQ(lzw.current, code);
      lzw.Put(byte);
    }
  }
  ASSERT_LT(lzw.next, 4094u);
  ASSERT_LT(lzw.data.size(), 20000u);
  // Twice with one dictionary: the strings kept apart go with the table.
  const Bytes libtiff = LibtiffLzw(lzw.data);
  LzwDictionary dictionary;
  for (int strip = 0; strip < 2; ++strip) {
    LzwCounts counts;
    const Bytes own = OwnLzw(dictionary, lzw.data, &counts);
    EXPECT_TRUE(own == libtiff) << "strip " << strip << ": " << FirstDifference(own, libtiff);
    EXPECT_EQ(counts.fullClears + counts.ratioClears, 0u);
    EXPECT_GE(counts.farStrings, 8u);
    EXPECT_GE(counts.farFinds, 8u);
  }
}

// The tables are emptied by generations, and in bulk once the generations
// run out: one dictionary through many strips that each clear it several
// times, each strip's bytes its own, so that an entry left from a
// generation of the same number before the bulk emptying would be found.
TEST(LzwEncoder, EntriesOfEarlierGenerationsAreEmpty) {
  LzwDictionary dictionary;
  unsigned bulkEmptyings = 0;
  for (std::uint32_t i = 0; i < 400; ++i) {
    const Bytes data = i % 3 == 2 ? Joined({Random(4000, 256, i), Repeated(3000, 9)})
                                  : Random(9000, i % 3 == 0 ? 256 : 40, i);
    const unsigned before = dictionary.generation;
    const Bytes own = OwnLzw(dictionary, data);
    if (dictionary.generation < before) ++bulkEmptyings;
    ASSERT_TRUE(own == LibtiffLzw(data)) << "strip " << i;
  }
  EXPECT_GE(bulkEmptyings, 2u);
}

// Whole bands through CompressStrips and through libtiff's encoder: the
// predictor on 8-bit grey and 24-bit rows, none on palette indices, strips
// of one row and of many, a last strip cut short.
TEST(CompressStrips, BandsAreLibtiffsStrips) {
  struct PictureCase {
    unsigned width;
    unsigned rows;
    unsigned bitsPerPixel;
    FREE_IMAGE_COLOR_TYPE colorType;
  };
  const std::vector<PictureCase> pictures = {
      {1, 3, 8, FIC_MINISBLACK},    {2, 5, 8, FIC_MINISWHITE},
      {7, 40, 8, FIC_PALETTE},      {794, 30, 8, FIC_MINISBLACK},
      {3000, 4, 8, FIC_PALETTE},    {1, 3, 24, FIC_RGB},
      {3, 9, 24, FIC_RGB},          {794, 25, 24, FIC_RGB},
      {4964, 3, 24, FIC_RGB},       {12000, 2, 24, FIC_RGB},
  };
  // Content: noise, a smooth photo-like field, flat.
  const auto content = [](unsigned kind, std::size_t i, std::size_t row,
                          std::size_t rowBytes, std::mt19937& rng) {
    switch (kind) {
      case 0:
        return static_cast<BYTE>(rng());
      case 1:
        return static_cast<BYTE>((i % rowBytes) / 3 / 4 + row * 2 + (rng() % 3));
      default:
        return static_cast<BYTE>(200);
    }
  };
  StripScratch scratch;
  std::mt19937 rng(42);
  for (const PictureCase& p : pictures) {
    TiffTarget target;
    target.picture.width = p.width;
    target.picture.height = p.rows;
    target.picture.bitsPerPixel = p.bitsPerPixel;
    target.picture.colorType = p.colorType;
    target.name = "band.tif";
    target.layout = PlanStrips(target.picture, target.name);
    ASSERT_GT(target.layout.rowsPerStrip, 0u);
    // Bands of 1 row per strip where libtiff would give more.
    for (unsigned rowsPerStrip : {target.layout.rowsPerStrip, 1u, 2u}) {
      TiffTarget band = target;
      band.layout.rowsPerStrip = rowsPerStrip;
      for (unsigned kind = 0; kind < 3; ++kind) {
        const std::size_t rowBytes = band.layout.rowBytes;
        std::vector<BYTE> rows(rowBytes * p.rows);
        for (std::size_t i = 0; i < rows.size(); ++i)
          rows[i] = content(kind, i, i / rowBytes, rowBytes, rng);
        const std::vector<BYTE> before = rows;
        CompressedStrips own;
        CompressedStrips libtiff;
        ASSERT_TRUE(CompressStrips(band, RowBlock{rows.data(), p.rows}, scratch, own));
        ASSERT_TRUE(CompressStripsWithLibtiff(band, RowBlock{rows.data(), p.rows}, libtiff));
        EXPECT_TRUE(own.sizes == libtiff.sizes && own.bytes == libtiff.bytes)
            << p.width << " x " << p.rows << ", " << p.bitsPerPixel << " bits, "
            << rowsPerStrip << " rows per strip, content " << kind;
        EXPECT_TRUE(rows == before) << "the rows were changed";
      }
    }
  }
}

// The predictor on its own, on a row short enough to check by hand.
TEST(DifferenceRows, EachByteLessTheOneAPixelBefore) {
  const Bytes rows = {10, 20, 30, 5, 25, 35, 0, 255, 1,  // row 0
                      1,  2,  3,  4, 5,  6,  7, 8,   9};  // row 1
  Bytes out(rows.size());
  DifferenceRows(rows.data(), 2, 9, 3, out.data());
  const Bytes expected = {10, 20, 30, 251, 5, 5, 251, 230, 222,
                          1,  2,  3,  3,   3, 3, 3,   3,   3};
  EXPECT_EQ(out, expected);
  DifferenceRows(rows.data(), 2, 9, 1, out.data());
  const Bytes grey = {10, 10, 10, 231, 20, 10, 221, 255, 2,
                      1,  1,  1,  1,   1,  1,  1,   1,   1};
  EXPECT_EQ(out, grey);
}

}  // namespace

// The deflate checker against zlib itself: on streams of every block kind
// and on thousands of copies with a few bits changed, it must take exactly
// the streams zlib inflates to the expected bytes, and find the same end.
#include "decode/internal/deflate_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/zlib_stream.h"

namespace {

using Bytes = std::string;

// Picture-like data: runs, ramps, repeats near and far, and noise.
Bytes Data(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned kind = (i / 700) % 4;
    data[i] = static_cast<char>(kind == 0   ? i / 50
                                : kind == 1 ? rng() % 4
                                : kind == 2 ? (i >= 3000 ? data[i - 3000] : 7)
                                            : rng());
  }
  return data;
}

// A zlib stream of `data` (header and trailer included).
Bytes Deflated(const Bytes& data, int level, int strategy) {
  return ZlibStream(data, level, 15, strategy);
}

struct Verdict {
  bool fine = false;
  std::uint32_t trailer = 0;
  bool nothingAfter = false;
  bool operator==(const Verdict& o) const {
    return fine == o.fine && (!fine || (trailer == o.trailer && nothingAfter == o.nothingAfter));
  }
};

// zlib's: the raw stream after the two header bytes inflated in one go,
// exactly `bytes` bytes, its end reached, four bytes after it.
Verdict Zlib(const Bytes& stream, std::size_t bytes) {
  Verdict v;
  z_stream z{};
  inflateInit2(&z, -15);
  std::vector<unsigned char> out(bytes + 70000);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data())) + 2;
  z.avail_in = uInt(stream.size() - 2);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int result = inflate(&z, Z_FINISH);
  if (result == Z_STREAM_END && z.total_out == bytes && z.avail_in >= 4) {
    v.fine = true;
    for (int i = 0; i < 4; ++i) v.trailer = v.trailer << 8 | z.next_in[i];
    v.nothingAfter = z.avail_in == 4;
  }
  inflateEnd(&z);
  return v;
}

// The checker's, the stream given in pieces of `piece` bytes.
Verdict Checker(const Bytes& stream, std::size_t bytes, std::size_t piece) {
  std::size_t at = 2;
  const NextBytes next = [&](const unsigned char** data, std::size_t* length) {
    if (at >= stream.size()) return false;
    *data = reinterpret_cast<const unsigned char*>(stream.data()) + at;
    *length = std::min(piece, stream.size() - at);
    at += *length;
    return true;
  };
  Verdict v;
  DeflateEnd end;
  v.fine = CheckDeflate(next, bytes, &end, MakeDeflateTables().get());
  v.trailer = end.trailer;
  v.nothingAfter = end.nothingAfter;
  return v;
}

struct Kind {
  const char* name;
  int level;
  int strategy;
};

const Kind kKinds[] = {{"stored", 0, Z_DEFAULT_STRATEGY},
                       {"fixed", 6, Z_FIXED},
                       {"dynamic", 9, Z_DEFAULT_STRATEGY},
                       {"fast", 1, Z_DEFAULT_STRATEGY},
                       {"runs", 6, Z_RLE},
                       {"literals", 6, Z_HUFFMAN_ONLY}};

TEST(DeflateCheckTest, TakesWhatZlibInflates) {
  for (const Kind& kind : kKinds) {
    for (std::size_t size : {0u, 1u, 300u, 70000u}) {
      const Bytes data = Data(size, 3);
      const Bytes stream = Deflated(data, kind.level, kind.strategy);
      for (std::size_t piece : {1u, 7u, 8192u}) {
        const Verdict v = Checker(stream, size, piece);
        EXPECT_TRUE(v.fine) << kind.name << " " << size << " in pieces of " << piece;
        EXPECT_EQ(v.trailer, adler32(1, reinterpret_cast<const Bytef*>(data.data()), uInt(size)));
        EXPECT_TRUE(v.nothingAfter);
      }
      // One byte more or less than the stream holds, and a byte after it.
      EXPECT_FALSE(Checker(stream, size + 1, 8192).fine) << kind.name << " " << size;
      if (size > 0) {
        EXPECT_FALSE(Checker(stream, size - 1, 8192).fine) << kind.name << " " << size;
      }
      EXPECT_FALSE(Checker(stream + "x", size, 8192).nothingAfter) << kind.name << " " << size;
    }
  }
}

TEST(DeflateCheckTest, RefusesWhatZlibRefusesWhenBitsChange) {
  std::mt19937 rng(11);
  int refused = 0;
  int cases = 0;
  for (const Kind& kind : kKinds) {
    for (std::size_t size : {40u, 2000u, 40000u}) {
      const Bytes data = Data(size, 5 + unsigned(size));
      const Bytes stream = Deflated(data, kind.level, kind.strategy);
      for (int round = 0; round < 1500; ++round) {
        Bytes changed = stream;
        const int flips = 1 + int(rng() % 3);
        // Mostly near the start, where the block headers are.
        for (int f = 0; f < flips; ++f) {
          const std::size_t span = rng() % 2 ? std::min<std::size_t>(changed.size() - 2, 64)
                                             : changed.size() - 2;
          changed[2 + rng() % span] ^= static_cast<char>(1u << (rng() % 8));
        }
        const Verdict zlib = Zlib(changed, size);
        const Verdict own = Checker(changed, size, 1 + rng() % 5000);
        ++cases;
        refused += zlib.fine ? 0 : 1;
        ASSERT_TRUE(own == zlib) << kind.name << " " << size << " round " << round
                                 << ": zlib " << zlib.fine << ", checker " << own.fine;
      }
    }
  }
  // Both outcomes were met often.
  EXPECT_GT(refused, cases / 10);
  EXPECT_LT(refused, cases);
}

}  // namespace

#include "decode/internal/deflate_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr int kPrimaryBits = 11;
constexpr int kMaxBits = 15;

const std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11, 13,
                                       15, 17, 19, 23, 27, 31, 35, 43,  51, 59,
                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
const std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const std::uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the code length code's lengths are sent.
const std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// A Huffman code as a lookup on the next bits (least significant first).
// An entry: bits 0-3 the code's length (0: no such code), 4-12 the
// symbol; or, with bit 15, bits 16-31 where its second-level part starts.
// A complete code has at most half as many prefixes with longer codes as
// it has symbols (each such prefix leads to two codes or more), 144 for
// 288; the second level is never larger than that.
constexpr std::size_t kSecondEntries = 144 << (kMaxBits - kPrimaryBits);

struct Code {
  Code() { second.reserve(kSecondEntries); }
  std::uint32_t primary[1 << kPrimaryBits];
  std::vector<std::uint32_t> second;  // within its reserved size
  int secondBits = 0;
};

enum class Kind { kCodeLengths, kLengths, kDistances };

// Builds the code of `count` code lengths; false where zlib's
// inflate_table fails: an over-subscribed set, or an incomplete one other
// than a single code of one bit (for the code length code, any incomplete
// one). A set of no codes at all zlib takes and then fails on any use,
// as this lookup does; for the code length code that ends in a missing
// end-of-block code, so it is refused here.
bool Build(Code* code, const std::uint8_t* lengths, int count, Kind kind) {
  int counts[kMaxBits + 1] = {};
  for (int i = 0; i < count; ++i) ++counts[lengths[i]];
  int longest = 0;
  for (int len = 1; len <= kMaxBits; ++len)
    if (counts[len] != 0) longest = len;
  std::memset(code->primary, 0, sizeof code->primary);
  code->second.clear();
  if (longest == 0) return kind == Kind::kDistances;
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left = (left << 1) - counts[len];
    if (left < 0) return false;
  }
  if (left > 0 && (kind == Kind::kCodeLengths || longest != 1)) return false;
  code->secondBits = longest > kPrimaryBits ? longest - kPrimaryBits : 0;
  int next[kMaxBits + 2] = {};
  for (int len = 1; len <= kMaxBits; ++len) next[len + 1] = (next[len] + counts[len]) << 1;
  for (int symbol = 0; symbol < count; ++symbol) {
    const int len = lengths[symbol];
    if (len == 0) continue;
    const unsigned canonical = static_cast<unsigned>(next[len]++);
    unsigned reversed = 0;
    for (int b = 0; b < len; ++b) reversed |= ((canonical >> b) & 1u) << (len - 1 - b);
    const std::uint32_t entry = static_cast<std::uint32_t>(len) |
                                static_cast<std::uint32_t>(symbol) << 4;
    if (len <= kPrimaryBits) {
      for (unsigned i = reversed; i < (1u << kPrimaryBits); i += 1u << len)
        code->primary[i] = entry;
      continue;
    }
    std::uint32_t& head = code->primary[reversed & ((1u << kPrimaryBits) - 1)];
    if ((head & 0x8000u) == 0) {
      const std::size_t more = std::size_t{1} << code->secondBits;
      if (code->second.size() + more > kSecondEntries) return false;
      head = 0x8000u | static_cast<std::uint32_t>(code->second.size()) << 16;
      code->second.resize(code->second.size() + more, 0);
    }
    const unsigned rest = reversed >> kPrimaryBits;
    const unsigned restBits = static_cast<unsigned>(len - kPrimaryBits);
    for (unsigned i = rest; i < (1u << code->secondBits); i += 1u << restBits)
      code->second[(head >> 16) + i] = entry;
  }
  return true;
}

// The stream's bits, least significant first.
class Bits {
 public:
  explicit Bits(const NextBytes& next) : next_(next) {}

  // At least 56 bits held, unless the stream ends first.
  void Fill() {
    if (end_ - at_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at_, 8);  // little-endian machines only, as x86
      held_ |= word << count_;
      at_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      if (at_ == end_ && !More()) return;
      held_ |= static_cast<std::uint64_t>(*at_++) << count_;
      count_ += 8;
    }
  }
  unsigned Count() const { return count_; }
  std::uint64_t Peek() const { return held_; }
  void Drop(unsigned n) {
    held_ >>= n;
    count_ -= n;
  }
  // The next `n` (<= 32) bits; false if the stream ends first.
  bool Take(unsigned n, std::uint32_t* value) {
    if (count_ < n) Fill();
    if (count_ < n) return false;
    *value = n == 0 ? 0 : static_cast<std::uint32_t>(held_ & ((std::uint64_t{1} << n) - 1));
    Drop(n);
    return true;
  }
  void ToByte() { Drop(count_ & 7); }
  // Skips `n` whole bytes (after ToByte); false if the stream ends first.
  bool Skip(std::uint64_t n) {
    while (n > 0 && count_ >= 8) {
      Drop(8);
      --n;
    }
    if (n > 0) held_ = 0;  // what Fill looked ahead at is skipped too
    while (n > 0) {
      if (at_ == end_ && !More()) return false;
      const std::uint64_t now = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(end_ - at_));
      at_ += now;
      n -= now;
    }
    return true;
  }
  bool Empty() const { return count_ == 0 && at_ == end_; }

 private:
  friend bool ReadCodedBlock(Bits*, const Code&, const Code&,
                             std::uint64_t, std::uint64_t*);
  bool More() {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    while (length == 0) {
      if (!next_(&data, &length)) return false;
    }
    at_ = data;
    end_ = data + length;
    return true;
  }

  const NextBytes& next_;
  const unsigned char* at_ = nullptr;
  const unsigned char* end_ = nullptr;
  std::uint64_t held_ = 0;
  unsigned count_ = 0;
};

// The next symbol of `code`; -1 for a code zlib finds invalid or a stream
// that ends inside it. Bits must have been filled.
inline int Decode(const Code& code, Bits* bits) {
  const std::uint64_t held = bits->Peek();
  std::uint32_t entry = code.primary[held & ((1u << kPrimaryBits) - 1)];
  if ((entry & 0x8000u) != 0) {
    entry = code.second[(entry >> 16) +
                        ((held >> kPrimaryBits) & ((1u << code.secondBits) - 1))];
  }
  const unsigned len = entry & 15;
  if (len == 0 || len > bits->Count()) return -1;
  bits->Drop(len);
  return static_cast<int>((entry >> 4) & 511);
}

// The dynamic block's header: the two codes; false where zlib fails.
bool ReadCodes(Bits* bits, Code* lengths, Code* distances, Code* scratch) {
  std::uint32_t nlen = 0;
  std::uint32_t ndist = 0;
  std::uint32_t ncode = 0;
  if (!bits->Take(5, &nlen) || !bits->Take(5, &ndist) || !bits->Take(4, &ncode))
    return false;
  nlen += 257;
  ndist += 1;
  ncode += 4;
  if (nlen > 286 || ndist > 30) return false;
  std::uint8_t codeLengths[19] = {};
  for (std::uint32_t i = 0; i < ncode; ++i) {
    std::uint32_t len = 0;
    if (!bits->Take(3, &len)) return false;
    codeLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
  }
  if (!Build(scratch, codeLengths, 19, Kind::kCodeLengths)) return false;
  std::uint8_t all[286 + 30] = {};
  std::uint32_t have = 0;
  while (have < nlen + ndist) {
    bits->Fill();
    const int symbol = Decode(*scratch, bits);
    if (symbol < 0) return false;
    if (symbol < 16) {
      all[have++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint32_t repeat = 0;
    std::uint8_t len = 0;
    if (symbol == 16) {
      if (have == 0 || !bits->Take(2, &repeat)) return false;
      len = all[have - 1];
      repeat += 3;
    } else if (symbol == 17) {
      if (!bits->Take(3, &repeat)) return false;
      repeat += 3;
    } else {
      if (!bits->Take(7, &repeat)) return false;
      repeat += 11;
    }
    if (have + repeat > nlen + ndist) return false;
    while (repeat-- > 0) all[have++] = len;
  }
  if (all[256] == 0) return false;
  return Build(lengths, all, static_cast<int>(nlen), Kind::kLengths) &&
         Build(distances, all + nlen, static_cast<int>(ndist), Kind::kDistances);
}

// The entry of `code` for the bits `held` (at least 15 of them real).
inline std::uint32_t Lookup(const Code& code, std::uint64_t held) {
  std::uint32_t entry = code.primary[held & ((1u << kPrimaryBits) - 1)];
  if ((entry & 0x8000u) != 0) {
    entry = code.second[(entry >> 16) +
                        ((held >> kPrimaryBits) & ((1u << code.secondBits) - 1))];
  }
  return entry;
}

// A coded block's symbols, counted into `*out` (at most `bytes`). While
// sixteen bytes of input are at hand the bits are kept in locals and
// refilled once for up to two literals; near the end of a piece of input,
// one symbol at a time through `bits`.
bool ReadCodedBlock(Bits* bits, const Code& lengths, const Code& distances,
                    std::uint64_t bytes, std::uint64_t* out) {
  std::uint64_t done = *out;
  for (;;) {
    if (bits->end_ - bits->at_ >= 16) {
      std::uint64_t held = bits->held_;
      unsigned count = bits->count_;
      const unsigned char* at = bits->at_;
      const unsigned char* const end = bits->end_;
      const std::uint64_t most = bytes;
      bool fine = true;
      bool ended = false;
      // Refills to at least 56 bits; two may come in one round, hence the
      // sixteen bytes.
      const auto refill = [&] {
        std::uint64_t word;
        std::memcpy(&word, at, 8);  // little-endian machines only, as x86
        held |= word << count;
        at += (63 - count) >> 3;
        count |= 56;
      };
      while (end - at >= 16) {
        refill();
        std::uint32_t entry = Lookup(lengths, held);
        unsigned len = entry & 15;
        if (len == 0) {
          fine = false;
          break;
        }
        held >>= len;
        count -= len;
        unsigned symbol = (entry >> 4) & 511;
        if (symbol < 256) {
          // A second symbol without a refill: 41 bits are left.
          if (++done > most) {
            fine = false;
            break;
          }
          entry = Lookup(lengths, held);
          len = entry & 15;
          if (len == 0) {
            fine = false;
            break;
          }
          held >>= len;
          count -= len;
          symbol = (entry >> 4) & 511;
          if (symbol < 256) {
            if (++done > most) {
              fine = false;
              break;
            }
            continue;
          }
        }
        if (symbol == 256) {
          ended = true;
          break;
        }
        const unsigned index = symbol - 257;
        if (index >= 29) {  // 286 and 287, of the fixed code
          fine = false;
          break;
        }
        // Length extra, distance and its extra: at most 33 bits.
        if (count < 33) refill();
        unsigned extra = kLengthExtra[index];
        const std::uint64_t length =
            kLengthBase[index] + (held & ((std::uint64_t{1} << extra) - 1));
        held >>= extra;
        count -= extra;
        entry = Lookup(distances, held);
        len = entry & 15;
        const unsigned code = (entry >> 4) & 511;
        if (len == 0 || code >= 30) {  // 30 and 31, of the fixed code
          fine = false;
          break;
        }
        held >>= len;
        count -= len;
        extra = kDistanceExtra[code];
        const std::uint64_t distance =
            kDistanceBase[code] + (held & ((std::uint64_t{1} << extra) - 1));
        held >>= extra;
        count -= extra;
        // Before the start: zlib's window holds every byte there is.
        if (distance > done) {
          fine = false;
          break;
        }
        done += length;
        if (done > most) {
          fine = false;
          break;
        }
      }
      bits->held_ = held;
      bits->count_ = count;
      bits->at_ = at;
      if (!fine) return false;
      if (ended) break;
      continue;
    }
    bits->Fill();
    const int symbol = Decode(lengths, bits);
    if (symbol < 0) return false;
    if (symbol < 256) {
      if (++done > bytes) return false;
      continue;
    }
    if (symbol == 256) break;
    const int index = symbol - 257;
    if (index >= 29) return false;
    std::uint32_t extra = 0;
    if (!bits->Take(kLengthExtra[index], &extra)) return false;
    const std::uint32_t length = kLengthBase[index] + extra;
    if (bits->Count() < kMaxBits) bits->Fill();
    const int code = Decode(distances, bits);
    if (code < 0 || code >= 30) return false;
    if (!bits->Take(kDistanceExtra[code], &extra)) return false;
    if (kDistanceBase[code] + extra > done) return false;
    done += length;
    if (done > bytes) return false;
  }
  *out = done;
  return true;
}

}  // namespace

struct DeflateTables {
  Code codes[3];  // lengths, distances, code lengths
  Code fixed[2];
};

void DeflateTablesDeleter::operator()(DeflateTables* tables) const { delete tables; }

DeflateTablesPtr MakeDeflateTables() {
  DeflateTablesPtr tables(new DeflateTables);
  std::uint8_t lengths[288];
  for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  std::uint8_t distances[32];
  std::memset(distances, 5, sizeof distances);
  Build(&tables->fixed[0], lengths, 288, Kind::kLengths);
  Build(&tables->fixed[1], distances, 32, Kind::kDistances);
  return tables;
}

bool CheckDeflate(const NextBytes& next, std::uint64_t bytes, DeflateEnd* end,
                  DeflateTables* tables) {
  Bits bits(next);
  Code* const codes = tables->codes;
  const Code* const fixed = tables->fixed;
  std::uint64_t out = 0;
  for (bool last = false; !last;) {
    std::uint32_t header = 0;
    if (!bits.Take(3, &header)) return false;
    last = (header & 1) != 0;
    switch (header >> 1) {
      case 0: {
        bits.ToByte();
        std::uint32_t length = 0;
        std::uint32_t complement = 0;
        if (!bits.Take(16, &length) || !bits.Take(16, &complement) ||
            length != (~complement & 0xFFFF))
          return false;
        out += length;
        if (out > bytes || !bits.Skip(length)) return false;
        break;
      }
      case 1:
        if (!ReadCodedBlock(&bits, fixed[0], fixed[1], bytes, &out)) return false;
        break;
      case 2:
        if (!ReadCodes(&bits, &codes[0], &codes[1], &codes[2]) ||
            !ReadCodedBlock(&bits, codes[0], codes[1], bytes, &out))
          return false;
        break;
      default:
        return false;
    }
  }
  if (out != bytes) return false;
  bits.ToByte();
  std::uint32_t trailer = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t byte = 0;
    if (!bits.Take(8, &byte)) return false;
    trailer = trailer << 8 | byte;
  }
  end->trailer = trailer;
  end->nothingAfter = bits.Empty();
  return true;
}

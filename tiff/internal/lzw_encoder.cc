// libtiff's LZW encoder's rules over a dictionary built for strips of
// pictures: most strings of a photograph's differences are two or three
// bytes long, and the background is long runs of one byte.
#include "tiff/internal/lzw_encoder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned kClearCode = 256;
constexpr unsigned kEndCode = 257;
constexpr unsigned kFirstCode = 258;
// libtiff clears the table when this code would be handed out next.
constexpr unsigned kFullCode = 4094;
constexpr unsigned kMinBits = 9;
// Input bytes between two checks of the compression ratio.
constexpr std::int64_t kCheckGap = 10000;

// A clear starts the dictionary's next generation instead of emptying its
// tables: each entry holds its generation in its top 8 bits, and an entry
// of an older one is empty. Only once in 255 clears are the tables
// emptied in bulk, and the generations start again from 1.
//
// Strings of two bytes are entries of a table by the pair: generation << 24
// | code. Longer strings are extensions of a prefix code in 16384 slots: at
// most 3836 strings between clears fill fewer than a quarter of them, so
// that probes stay short. A slot holds
//   generation << 24 | byte << 16 | distance << 12 | code,
// the distance being how many slots past its first one the string sits.
// The first slot and the byte give the prefix back, so the prefix need not
// be stored, which leaves the 8 bits for the generation.
constexpr unsigned kSlotBits = 14;
constexpr std::uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr unsigned kLastGeneration = 255;  // the highest of 8 bits
constexpr std::uint32_t kOneFurther = 1u << 12;  // one more in the distance
constexpr std::uint32_t kFarthest = 15u << 12;   // the distance's highest

}  // namespace

// The dictionary's parts of fixed size, in one block: the encoding loop
// reaches all of them through one register, where separate blocks left too
// few registers for its own state.
struct LzwTables {
  std::uint32_t slots[1u << kSlotBits];  // the strings of three bytes or more
  std::uint32_t roots[1u << 16];         // at byte << 8 | byte, the pair's
  // prefix << 20 | byte << 12 | code of the strings whose 16 slots from
  // their first were all taken; almost always none.
  std::uint32_t farStrings[kFullCode];
  std::uint16_t runTop[256];             // code of the longest run of each byte
  // At [c], the code that went out when code c was handed out, not yet in
  // the bit stream: the codes held are all of one width, for the rules
  // write them before they change it.
  std::uint16_t held[4096];
};

void LzwTablesDeleter::operator()(LzwTables* tables) const { delete tables; }

namespace {

// The first slot a string is looked for in. Each prefix code has slots
// four apart from its neighbours' (codes stay below 4096), and each byte
// an offset of its own, the byte times about 16384 / golden ratio, so that
// the strings of one prefix scatter. For one byte, no two prefixes share a
// first slot: that is what lets a slot hold the byte and the distance in
// place of the prefix. The lookup of a longer string waits for the code of
// its prefix, so the way from that code to the slot's address is kept
// short: a shift and an add; the byte's product does not wait for the code.
static_assert(kSlotBits == 12 + 2, "four slots for each prefix code");
inline std::uint32_t FirstSlot(unsigned prefix, unsigned byte) {
  return ((prefix << 2) + byte * 10125u) & kSlotMask;
}

// Every entry of the tables empty, and the generations from 1 again.
void EmptyTablesInBulk(LzwDictionary& dictionary) {
  LzwTables& t = *dictionary.tables;
  std::memset(t.slots, 0, sizeof t.slots);
  std::memset(t.roots, 0, sizeof t.roots);
  dictionary.generation = 1;
}

void ClearDictionary(LzwDictionary& dictionary) {
  LzwTables& t = *dictionary.tables;
  if (dictionary.generation == kLastGeneration) {
    EmptyTablesInBulk(dictionary);
  } else {
    ++dictionary.generation;
  }
  dictionary.farCount = 0;
  for (const std::uint8_t byte : dictionary.runBytes) {
    dictionary.runs[byte].clear();
    t.runTop[byte] = byte;
  }
  dictionary.runBytes.clear();
}

// The index in memory order of the first nonzero byte of a nonzero word
// that was loaded from memory.
inline std::size_t FirstNonzeroByte(std::uint64_t word) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<std::size_t>(__builtin_clzll(word)) / 8;
#else
  return static_cast<std::size_t>(__builtin_ctzll(word)) / 8;
#endif
}

// Four bytes at `p` as one word, in memory order.
inline std::uint32_t LoadWord(const std::uint8_t* p) {
  std::uint32_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The bit stream: codes from their top bit down. Each code's bits are
// stored at once, with the whole bytes they complete, by one 8-byte store
// of the pending bits; the bytes past them are written again later.
struct BitWriter {
  std::uint8_t* out;
  std::uint64_t pending = 0;  // the low `bits` bits are not yet whole bytes
  unsigned bits = 0;          // fewer than 8 between codes

  // Up to 8 bytes from `out` on are written; `width` is 56 at most.
  void Put(std::uint64_t code, unsigned width) {
    pending = (pending << width) | code;
    bits += width;
    const std::uint64_t word = __builtin_bswap64(pending << (64 - bits));
    std::memcpy(out, &word, sizeof word);
    out += bits >> 3;
    bits &= 7;
  }

  // Every bit written so far.
  std::uint64_t BitsFrom(const std::uint8_t* start) const {
    return static_cast<std::uint64_t>(out - start) * 8 + bits;
  }

  // The last byte, padded with zero bits, is stored already.
  void Finish() {
    out += bits > 0 ? 1 : 0;
    bits = 0;
  }
};

// What the rarely applied rules read and change, the bit stream among
// them. The encoding loop keeps its own copies of the few hot fields in
// registers and hands them over only when a rule is due; were these fields
// the loop's own, the compiler would run short of registers and keep its
// state in memory, a store and a load on every code.
struct LzwState {
  BitWriter writer;
  unsigned heldFrom;  // LzwTables::held from here to nextCode
  unsigned width;
  unsigned nextCode;
  // libtiff's counters: input bytes and output bits since the last clear
  // (from before the clear code), the input count of the next ratio check
  // and the ratio at the last one (24.8 fixed point).
  std::size_t countedFrom;  // in[countedFrom..] is counted as input
  std::uint64_t bitsFrom;
  std::int64_t checkpoint;
  std::int64_t ratio;
  unsigned maxCode;
};

// The codes held go out, at the width they were handed out with: four at a
// time as one string of bits, at most 48 of them, then the rest one by one.
void WriteHeldCodes(const LzwTables& tables, LzwState& state) {
  BitWriter writer = state.writer;
  const unsigned width = state.width;
  const std::uint16_t* code = tables.held + state.heldFrom;
  const std::uint16_t* const end = tables.held + state.nextCode;
  for (; end - code >= 4; code += 4) {
    const std::uint64_t four =
        ((std::uint64_t{code[0]} << width | code[1]) << width | code[2]) << width | code[3];
    writer.Put(four, 4 * width);
  }
  for (; code != end; ++code) writer.Put(*code, width);
  state.writer = writer;
  state.heldFrom = state.nextCode;
}

// A fresh table: the clear code at the width it was emitted with.
void Restart(LzwDictionary& dictionary, const std::uint8_t* out, std::size_t position,
             LzwState& state) {
  state.bitsFrom = state.writer.BitsFrom(out);
  state.writer.Put(kClearCode, state.width);
  ClearDictionary(dictionary);
  state.ratio = 0;
  state.countedFrom = position;
  state.nextCode = kFirstCode;
  state.heldFrom = kFirstCode;
  state.width = kMinBits;
  state.maxCode = (1u << kMinBits) - 1;
}

// The code just handed out may make the codes wider, fill the table, or
// fall at the ratio check; `position` bytes have been read. Where none of
// them is due, the held codes stay held.
__attribute__((noinline)) void ApplyRules(LzwDictionary& dictionary,
                                          const std::uint8_t* out, std::size_t position,
                                          LzwState& state, LzwCounts* counts) {
  const bool full = state.nextCode == kFullCode;
  const bool wider = state.nextCode > state.maxCode;
  const bool ratioDue =
      static_cast<std::int64_t>(position - state.countedFrom) >= state.checkpoint;
  if (!full && !wider && !ratioDue) return;
  WriteHeldCodes(*dictionary.tables, state);
  if (full) {
    if (counts != nullptr) ++counts->fullClears;
    Restart(dictionary, out, position, state);
  } else if (wider) {
    ++state.width;
    state.maxCode = (1u << state.width) - 1;
  } else {  // the ratio check
    const std::int64_t incount = static_cast<std::int64_t>(position - state.countedFrom);
    const std::int64_t outcount =
        static_cast<std::int64_t>(state.writer.BitsFrom(out) - state.bitsFrom);
    state.checkpoint = incount + kCheckGap;
    if (counts != nullptr) ++counts->ratioChecks;
    std::int64_t now;
    // libtiff's guard against overflow; a table fills before 2^23 input
    // bytes, so it is kept for fidelity alone.
    if (incount > 0x007fffff) {
      now = outcount >> 8;
      now = now == 0 ? 0x7fffffff : incount / now;
    } else {
      now = (incount << 8) / outcount;
    }
    if (now <= state.ratio) {
      if (counts != nullptr) ++counts->ratioClears;
      Restart(dictionary, out, position, state);
    } else {
      state.ratio = now;
    }
  }
}

// The input position from which the loop is to hand over to ApplyRules
// after each new string, `position` bytes having been read: the ratio
// check's, the strip's last bytes' (`wordEnd`), and the one by which the
// next wider code or full table may be due. Every new string takes a byte
// at least, so the codes still to go before that are a bound in bytes too;
// where it comes first, ApplyRules finds no rule due.
inline std::size_t RulesDueAt(const LzwState& state, std::size_t position,
                              std::size_t wordEnd) {
  const std::size_t checkAt = state.countedFrom + static_cast<std::size_t>(state.checkpoint);
  // Past maxCode a wider code, at kFullCode a full table.
  const unsigned lastQuiet = std::min(state.maxCode, kFullCode - 1);
  const std::size_t codesLeft = lastQuiet + 1 - state.nextCode;
  return std::min({checkAt, wordEnd, position + codesLeft});
}

// Records that `code` is byte^(k+1), the run after the longest known one.
inline void AddRun(LzwDictionary& dictionary, unsigned byte, unsigned code) {
  std::vector<std::uint16_t>& run = dictionary.runs[byte];
  if (run.empty()) dictionary.runBytes.push_back(static_cast<std::uint8_t>(byte));
  run.push_back(static_cast<std::uint16_t>(code));
  dictionary.tables->runTop[byte] = static_cast<std::uint16_t>(code);
}

// From `p` on, the longest run of `byte` the dictionary holds that the
// input repeats: sets `prefix` to its code and returns the position after
// it; returns `p` when the dictionary holds no run of `byte`.
inline const std::uint8_t* TakeKnownRun(const LzwDictionary& dictionary,
                                        const std::uint8_t* p, const std::uint8_t* end,
                                        unsigned byte, unsigned& prefix) {
  const std::vector<std::uint16_t>& known = dictionary.runs[byte];
  const std::size_t left = static_cast<std::size_t>(end - p);
  // Eight bytes at a time, the first that differs found in the word:
  // background runs are hundreds of bytes long. The strip's last few bytes
  // one by one.
  const std::uint64_t repeated = byte * 0x0101010101010101u;
  std::size_t length = 0;
  for (;;) {
    if (length + 8 > left) {
      while (length < left && p[length] == byte) ++length;
      break;
    }
    std::uint64_t word;
    std::memcpy(&word, p + length, sizeof word);
    const std::uint64_t differ = word ^ repeated;
    if (differ != 0) {
      length += FirstNonzeroByte(differ);
      break;
    }
    length += 8;
    if (length >= known.size()) break;
  }
  length = std::min(length, known.size());
  if (length == 0) return p;
  prefix = known[length - 1];
  return p + length;
}

// The string of `prefix` and `byte` among those whose slots were all taken:
// returns its code, or hands it `code` and returns 0.
__attribute__((noinline)) unsigned FindFarString(LzwDictionary& dictionary, unsigned prefix,
                                                 unsigned byte, unsigned code,
                                                 LzwCounts* counts) {
  LzwTables& t = *dictionary.tables;
  const std::uint32_t keyAbove = (prefix << 20) | (byte << 12);
  for (std::size_t k = 0; k < dictionary.farCount; ++k) {
    const std::uint32_t found = t.farStrings[k] - keyAbove;
    if (found < 4096) {
      if (counts != nullptr) ++counts->farFinds;
      return found;
    }
  }
  if (counts != nullptr) ++counts->farStrings;
  t.farStrings[dictionary.farCount++] = keyAbove | code;
  return 0;
}

}  // namespace

std::uint32_t LzwFirstSlot(unsigned prefix, unsigned byte) { return FirstSlot(prefix, byte); }

std::size_t LzwBound(std::size_t size) {
  // At most one code per input byte, a clear for every 3836 codes or 10000
  // bytes, the first clear, the last string's clear and the end code; 12
  // bits each at most; and the 8 bytes a store may write past them.
  return size + size / 2 + size / 1024 + 28;
}

// The loop's speed moved by up to a quarter with where the function fell
// against the 64-byte lines of code, from one binary to the next; aligned,
// it is laid out alike in all of them.
__attribute__((aligned(64))) std::size_t EncodeLzw(LzwDictionary& dictionary,
                                                   const std::uint8_t* in, std::size_t size,
                                                   std::uint8_t* out, LzwCounts* counts) {
  if (dictionary.tables == nullptr) {
    dictionary.tables.reset(new LzwTables);
    EmptyTablesInBulk(dictionary);
    LzwTables& t = *dictionary.tables;
    for (unsigned b = 0; b < 256; ++b) t.runTop[b] = static_cast<std::uint16_t>(b);
    dictionary.runs.assign(256, {});
    dictionary.farCount = 0;
    dictionary.runBytes.clear();
  } else {
    ClearDictionary(dictionary);
  }
  LzwTables* const t = dictionary.tables.get();

  LzwState state;
  state.writer = BitWriter{out};
  state.width = kMinBits;
  state.maxCode = (1u << kMinBits) - 1;
  if (size == 0) {
    // libtiff writes no clear code before an empty strip's end code.
    state.writer.Put(kEndCode, state.width);
    state.writer.Finish();
    return static_cast<std::size_t>(state.writer.out - out);
  }
  state.nextCode = kFirstCode;
  state.countedFrom = 0;
  state.bitsFrom = 0;
  state.checkpoint = kCheckGap;
  state.ratio = 0;
  state.heldFrom = kFirstCode;
  state.writer.Put(kClearCode, state.width);

  // The loop's copies of the hot fields, as few as will do: positions as
  // pointers, the generation where it stands in an entry.
  unsigned nextCode = state.nextCode;
  std::uint32_t generationAbove = dictionary.generation << 24;
  // Four bytes can be read at every position before `wordEnd`. From there
  // on the rules' test is met on every new string too, and the rules' path
  // looks for a run only where a word can be read: the fast path need not.
  const std::size_t wordEnd = size >= 4 ? size - 3 : 0;
  const std::uint8_t* rulesAt = in + RulesDueAt(state, 1, wordEnd);
  const std::uint8_t* const end = in + size;

  unsigned prefix = in[0];
  const std::uint8_t* p = in + 1;
  // Each string is looked for in three steps, each with branches of its own
  // to be predicted: from one byte to two, on to longer strings, and the
  // new string with what follows it.
  while (p != end) {
    // A string of one byte and the byte after it: strings of two bytes
    // straight from the pair. An entry of this generation less the
    // generation is its code, and an older one's is 4096 or more.
    unsigned byte = *p++;
    {
      const std::uint32_t key = (prefix << 8) | byte;
      const std::uint32_t code = t->roots[key] - generationAbove;
      if (code >= 4096) {
        t->roots[key] = generationAbove | nextCode;
        goto emit;
      }
      prefix = code;
    }
  longer:
    for (;;) {
      if (p == end) goto finished;
      byte = *p++;
      // The slots are looked at for every string, extended before or not:
      // a flag that spared the look for strings never extended cost more
      // in mispredicted branches than the looks it spared. An entry is the
      // string's when it holds the generation, the byte and the distance
      // above a code, which one subtraction both tests and takes out; a
      // slot of an older generation is below them all.
      const std::uint32_t keyAbove = generationAbove | (byte << 16);
      std::uint32_t slot = FirstSlot(prefix, byte);
      // Unrolled, the 16 probes there can be would crowd out the loop.
#pragma GCC unroll 1
      for (std::uint32_t probe = keyAbove; probe - keyAbove <= kFarthest;
           probe += kOneFurther, slot = (slot + 1) & kSlotMask) {
        const std::uint32_t entry = t->slots[slot];
        const std::uint32_t code = entry - probe;
        if (code < 4096) {
          prefix = code;
          goto found;
        }
        if (entry < generationAbove) {
          t->slots[slot] = probe | nextCode;
          goto emit;
        }
      }
      {
        // The 16 slots from the first on are all taken.
        const unsigned far = FindFarString(dictionary, prefix, byte, nextCode, counts);
        if (far == 0) goto emit;
        prefix = far;
      }
    found:;
    }
  emit:
    // A new string: the known part is held to go out, the string gets the
    // next code.
    t->held[nextCode] = static_cast<std::uint16_t>(prefix);
    if (prefix == t->runTop[byte]) AddRun(dictionary, byte, nextCode);
    ++nextCode;
    prefix = byte;
    // One test for the three rules, which seldom apply, and the strip's
    // last bytes.
    if (p >= rulesAt) {
      state.nextCode = nextCode;
      ApplyRules(dictionary, out, static_cast<std::size_t>(p - in), state, counts);
      nextCode = state.nextCode;
      generationAbove = dictionary.generation << 24;
      rulesAt = in + RulesDueAt(state, static_cast<std::size_t>(p - in), wordEnd);
      if (static_cast<std::size_t>(p - in) >= wordEnd) continue;
    }
    // The string is now the byte alone. Where the input runs on with the
    // same byte, every longer run the dictionary holds is found by the
    // lookups one by one; take the longest at once. The lookups skipped
    // would all have found their string, and libtiff checks nothing then.
    // The byte is the one at p - 1: two words a byte apart are equal when
    // all five bytes are.
    if (LoadWord(p) == LoadWord(p - 1)) {
      const std::uint8_t* const after = TakeKnownRun(dictionary, p, end, byte, prefix);
      if (after != p) {
        p = after;
        goto longer;
      }
    }
  }
finished:
  state.nextCode = nextCode;
  WriteHeldCodes(*t, state);

  // The last string, and the width the code after it would need.
  BitWriter& writer = state.writer;
  unsigned width = state.width;
  writer.Put(prefix, width);
  ++nextCode;
  if (nextCode == kFullCode) {
    writer.Put(kClearCode, width);
    width = kMinBits;
  } else if (nextCode > state.maxCode) {
    ++width;
  }
  writer.Put(kEndCode, width);
  writer.Finish();
  return static_cast<std::size_t>(writer.out - out);
}

void DifferenceRows(const std::uint8_t* in, std::size_t rows,
                    std::size_t rowBytes, unsigned stride, std::uint8_t* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint8_t* row = in + r * rowBytes;
    std::uint8_t* to = out + r * rowBytes;
    const std::size_t head = stride < rowBytes ? stride : rowBytes;
    for (std::size_t i = 0; i < head; ++i) to[i] = row[i];
    for (std::size_t i = head; i < rowBytes; ++i)
      to[i] = static_cast<std::uint8_t>(row[i] - row[i - stride]);
  }
}

// A raw deflate stream read as zlib's inflate reads it, with every check
// zlib makes (block types, stored lengths, code counts, code length
// repeats, a present end-of-block code, over-subscribed and incomplete
// Huffman codes as zlib allows them, codes it leaves invalid, distances
// before the start), but without writing out what it holds: it only counts
// the bytes. Another inflater that fails no stream zlib takes can then do
// the writing, and this says whether zlib would have taken the stream.
#ifndef ZELVAN_DECODE_INTERNAL_DEFLATE_CHECK_H_
#define ZELVAN_DECODE_INTERNAL_DEFLATE_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// The stream's next bytes: false when there are no more.
using NextBytes = std::function<bool(const unsigned char**, std::size_t*)>;

struct DeflateEnd {
  std::uint32_t trailer = 0;  // the four bytes after the stream, big-endian
  bool nothingAfter = false;  // no byte after those in what `next` gave
};

// The Huffman tables of a check, allocated beforehand so that a check on
// a thread of its own needs no memory.
struct DeflateTables;
struct DeflateTablesDeleter {
  void operator()(DeflateTables* tables) const;
};
using DeflateTablesPtr = std::unique_ptr<DeflateTables, DeflateTablesDeleter>;
DeflateTablesPtr MakeDeflateTables();

// True if zlib would inflate the stream to exactly `bytes` bytes and
// reach its end, with four more bytes after it (the zlib trailer).
bool CheckDeflate(const NextBytes& next, std::uint64_t bytes, DeflateEnd* end,
                  DeflateTables* tables);

#endif  // ZELVAN_DECODE_INTERNAL_DEFLATE_CHECK_H_

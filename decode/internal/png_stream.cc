#include "decode/internal/png_stream.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "decode/internal/deflate_check.h"
#include "thread/own_stack_thread.h"

namespace {

constexpr std::uint32_t kIdat = 0x49444154;  // "IDAT"
constexpr std::uint32_t kIend = 0x49454E44;  // "IEND"
constexpr std::size_t kReadBlock = std::size_t{1} << 16;

std::uint32_t BigEndian(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[2]} << 8 | p[3];
}

// Slots passed from one thread to another: file blocks from the thread
// that reads and checks the chunks to the one that inflates, filtered rows
// from there to the one that unfilters them.
class SlotRing {
 public:
  SlotRing(unsigned slots, std::size_t slotBytes)
      : slotBytes_(slotBytes), buffer_(slots * slotBytes), rows_(slots) {}

  unsigned Slots() const { return static_cast<unsigned>(rows_.size()); }
  unsigned char* Slot(std::uint64_t index) {
    return buffer_.data() + (index % rows_.size()) * slotBytes_;
  }

  // The taker stops: the filler's next Free returns nullptr.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    freed_.notify_one();
  }

  // The filler: the next free slot, or nullptr once the taker has stopped.
  unsigned char* Free() {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] {
      return stopped_ || filled_ - taken_ < rows_.size();
    });
    return stopped_ ? nullptr : Slot(filled_);
  }
  // It holds `rows` rows (or bytes).
  void Filled(unsigned rows) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      rows_[filled_ % rows_.size()] = rows;
      ++filled_;
    }
    ready_.notify_one();
  }
  // The filler has ended: `fine` whether all went well.
  void Ended(bool fine) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      fillerFine_ = fine;
    }
    ready_.notify_one();
  }

  // The taker: the next filled slot; false once the filler has ended and
  // every slot is taken.
  bool Take(const unsigned char** slot, unsigned* rows) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return ended_ || taken_ < filled_; });
    if (taken_ == filled_) return false;
    *slot = Slot(taken_);
    *rows = rows_[taken_ % rows_.size()];
    return true;
  }
  // Done with the slot Take gave; `more` false stops the filler.
  void Taken(bool more) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++taken_;
      if (!more) stopped_ = true;
    }
    freed_.notify_one();
  }
  // After Take returned false.
  bool FillerFine() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fillerFine_;
  }

 private:
  const std::size_t slotBytes_;
  std::vector<unsigned char> buffer_;
  std::vector<unsigned> rows_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable freed_;
  std::uint64_t filled_ = 0;
  std::uint64_t taken_ = 0;
  bool stopped_ = false;
  bool ended_ = false;
  bool fillerFine_ = false;
};

// The file read forward from an offset: with pread into a block of its
// own, or into the free slots of `out` (each handed on when the next is
// read, or on HandOn), or from the blocks another reader hands on in `in`.
class FileReader {
 public:
  // `block`: for pread, of kReadBlock bytes, allocated beforehand.
  FileReader(const InputFile& file, std::uint64_t at, SlotRing* out,
             SlotRing* in, unsigned char* block)
      : file_(file), next_(at), out_(out), in_(in), block_(block) {}

  // Up to `most` (> 0) bytes in place; false at the end of the file or on
  // a failed read.
  bool Span(const unsigned char** data, std::size_t* length, std::size_t most) {
    if (start_ == end_ && !Refill()) return false;
    *data = data_ + start_;
    *length = std::min(most, end_ - start_);
    start_ += *length;
    return true;
  }

  bool Read(unsigned char* out, std::size_t length) {
    while (length > 0) {
      const unsigned char* data = nullptr;
      std::size_t got = 0;
      if (!Span(&data, &got, length)) return false;
      std::memcpy(out, data, got);
      out += got;
      length -= got;
    }
    return true;
  }

  // Hands on the block read last.
  void HandOn() {
    if (out_ != nullptr && holding_) out_->Filled(static_cast<unsigned>(end_));
    holding_ = false;
  }

 private:
  bool Refill() {
    if (in_ != nullptr) {
      if (holding_) in_->Taken(true);
      holding_ = false;
      const unsigned char* slot = nullptr;
      unsigned count = 0;
      if (!in_->Take(&slot, &count)) return false;
      holding_ = true;
      data_ = slot;
      start_ = 0;
      end_ = count;
      return count > 0;
    }
    if (next_ >= file_.size) return false;
    const std::uint64_t left = file_.size - next_;
    const std::size_t take =
        left < kReadBlock ? static_cast<std::size_t>(left) : kReadBlock;
    unsigned char* target = block_;
    if (out_ != nullptr) {
      HandOn();
      target = out_->Free();
      if (target == nullptr) return false;
      holding_ = true;
    }
    data_ = target;
    if (!ReadExactly(file_, next_, target, take)) return false;
    next_ += take;
    start_ = 0;
    end_ = take;
    return true;
  }

  const InputFile& file_;
  std::uint64_t next_;
  SlotRing* const out_;
  SlotRing* const in_;
  unsigned char* const block_;
  const unsigned char* data_ = nullptr;
  bool holding_ = false;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The largest IDAT libpng reads without "chunk data is too large": its
// bound for the picture's size (the user limit it also allows is larger).
std::uint64_t IdatLimit(const PngStream& s) {
  constexpr std::uint64_t kMax31 = 0x7FFFFFFF;
  std::uint64_t rowFactor = std::uint64_t{s.width} * s.channels + 1;
  std::uint64_t limit = s.height > 0xFFFFFFFFu / rowFactor
                            ? kMax31
                            : std::uint64_t{s.height} * rowFactor;
  rowFactor = std::min<std::uint64_t>(rowFactor, 32566);
  limit += 6 + 5 * (limit / rowFactor + 1);
  return std::min(limit, kMax31);
}

// The bytes of consecutive IDAT chunks as one stream. Stops at the first
// other chunk, whose length and type it keeps.
class IdatBytes {
 public:
  IdatBytes(const InputFile& file, std::uint64_t firstChunk,
            std::uint64_t limit, SlotRing* blocks, unsigned char* block)
      : reader_(file, firstChunk, nullptr, blocks, block), limit_(limit) {}

  // The first chunk's header; false unless it is an IDAT libpng reads.
  bool Start() {
    unsigned char header[8];
    if (!reader_.Read(header, sizeof header)) return false;
    left_ = BigEndian(header);
    return BigEndian(header + 4) == kIdat && left_ <= limit_;
  }

  // The next bytes of image data; false at the end of the IDAT chunks
  // (then `other` says why) or on a bad chunk or failed read.
  bool Next(const unsigned char** data, std::size_t* length) {
    if (ended_) return false;
    while (left_ == 0) {
      unsigned char crcAndHeader[12];  // the CRC is checked elsewhere
      if (!reader_.Read(crcAndHeader, sizeof crcAndHeader)) return false;
      const std::uint32_t length = BigEndian(crcAndHeader + 4);
      const std::uint32_t type = BigEndian(crcAndHeader + 8);
      if (type != kIdat) {
        otherLength_ = length;
        otherType_ = type;
        ended_ = true;
        return false;
      }
      if (length > limit_) return false;
      left_ = length;
    }
    if (!reader_.Span(data, length, left_)) return false;
    left_ -= static_cast<std::uint32_t>(*length);
    return true;
  }

  bool ChunkEnded() const { return left_ == 0; }
  // After Next returned false: whether the IDAT chunks end with IEND, of
  // length 0 (its CRC is checked elsewhere).
  bool EndedByIend() const { return otherType_ == kIend && otherLength_ == 0; }

 private:
  FileReader reader_;
  const std::uint64_t limit_;
  std::uint32_t left_ = 0;
  std::uint32_t otherLength_ = 1;
  std::uint32_t otherType_ = 0;
  bool ended_ = false;  // the other chunk has been read
};

// Whether every chunk from the first IDAT on is an IDAT or the IEND that
// ends them, and has its right CRC; what libpng checks of these chunks
// when it reads them. The blocks read are handed on in `blocks` if given,
// else read into `block`.
bool ChunksIntact(const PngStream& s, SlotRing* blocks, unsigned char* block) {
  FileReader reader(s.file, s.firstChunk, blocks, nullptr, block);
  const std::uint64_t limit = IdatLimit(s);
  for (;;) {
    unsigned char header[8];
    if (!reader.Read(header, sizeof header)) return false;
    std::uint32_t left = BigEndian(header);
    const std::uint32_t type = BigEndian(header + 4);
    if (type == kIend ? left != 0 : type != kIdat || left > limit)
      return false;
    uLong crc = crc32(0, header + 4, 4);
    while (left > 0) {
      const unsigned char* data = nullptr;
      std::size_t got = 0;
      if (!reader.Span(&data, &got, left)) return false;
      crc = crc32(crc, data, static_cast<uInt>(got));
      left -= static_cast<std::uint32_t>(got);
    }
    unsigned char stored[4];
    if (!reader.Read(stored, sizeof stored) || BigEndian(stored) != crc)
      return false;
    if (type == kIend) {
      reader.HandOn();
      return true;
    }
  }
}

inline int Paeth(int a, int b, int c) {
  const int p = b - c;
  const int q = a - c;
  const int pa = std::abs(p);
  const int pb = std::abs(q);
  const int pc = std::abs(p + q);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One row's filter undone from `in` (the filtered samples) into `out`,
// `up` being the row above as stored (zeros above the first). With three
// channels the samples are stored in reverse order within each pixel; a
// filter works on each channel alone, so it is undone in stored order.
template <int kChannels>
void UnfilterRow(int filter, const unsigned char* in, const unsigned char* up,
                 unsigned char* out, std::size_t bytes) {
  constexpr int N = kChannels;
  // The sample of `in` stored at `out[x + k]`.
  const auto s = [in](std::size_t x, int k) -> int {
    return in[x + (N == 3 ? 2 - k : k)];
  };
  switch (filter) {
    case 0:
      for (std::size_t x = 0; x < bytes; x += N)
        for (int k = 0; k < N; ++k) out[x + k] = static_cast<unsigned char>(s(x, k));
      break;
    case 1:
      for (int k = 0; k < N; ++k) out[k] = static_cast<unsigned char>(s(0, k));
      for (std::size_t x = N; x < bytes; x += N)
        for (int k = 0; k < N; ++k)
          out[x + k] = static_cast<unsigned char>(s(x, k) + out[x - N + k]);
      break;
    case 2:
      for (std::size_t x = 0; x < bytes; x += N)
        for (int k = 0; k < N; ++k)
          out[x + k] = static_cast<unsigned char>(s(x, k) + up[x + k]);
      break;
    case 3:
      for (int k = 0; k < N; ++k)
        out[k] = static_cast<unsigned char>(s(0, k) + (up[k] >> 1));
      for (std::size_t x = N; x < bytes; x += N)
        for (int k = 0; k < N; ++k)
          out[x + k] = static_cast<unsigned char>(
              s(x, k) + ((out[x - N + k] + up[x + k]) >> 1));
      break;
    default:  // 4, Paeth
      for (int k = 0; k < N; ++k)
        out[k] = static_cast<unsigned char>(s(0, k) + up[k]);
      for (std::size_t x = N; x < bytes; x += N)
        for (int k = 0; k < N; ++k)
          out[x + k] = static_cast<unsigned char>(
              s(x, k) + Paeth(out[x - N + k], up[x + k], up[x - N + k]));
      break;
  }
}

// The rows as they are unfiltered into the bitmap.
struct Rows {
  const PngStream* stream;
  RowProgress* progress;
  BYTE* bits;
  std::size_t pitch;
  std::size_t rowBytes;  // samples of a row, without its filter byte
  const unsigned char* zeros;  // the row above the first
  unsigned done = 0;
  uLong adler = 1;
};

// Undoes the filters of the next `count` rows of `filtered` (each its
// filter byte and samples); false on a filter libpng does not know.
bool UnfilterRows(Rows* r, const unsigned char* filtered, unsigned count) {
  const std::size_t stride = r->rowBytes + 1;
  r->adler = adler32(r->adler, filtered, static_cast<uInt>(stride * count));
  for (unsigned i = 0; i < count; ++i, filtered += stride) {
    const int filter = filtered[0];
    if (filter > 4) return false;
    const unsigned row = r->done + i;
    unsigned char* out =
        r->bits + std::size_t{r->stream->height - 1 - row} * r->pitch;
    const unsigned char* up = row == 0 ? r->zeros : out + r->pitch;
    if (r->stream->channels == 3) {
      UnfilterRow<3>(filter, filtered + 1, up, out, r->rowBytes);
    } else {
      UnfilterRow<1>(filter, filtered + 1, up, out, r->rowBytes);
    }
  }
  r->done += count;
  r->progress->RowsDone(r->done);
  return true;
}

// Reads the next `length` stream bytes, the ones zlib left unread first.
bool ReadStream(IdatBytes* idat, z_stream* z, unsigned char* out,
                std::size_t length) {
  while (length > 0) {
    if (z->avail_in == 0) {
      const unsigned char* data = nullptr;
      std::size_t got = 0;
      if (!idat->Next(&data, &got)) return false;
      z->next_in = const_cast<Bytef*>(data);
      z->avail_in = static_cast<uInt>(got);
      continue;
    }
    const std::size_t now = std::min<std::size_t>(length, z->avail_in);
    std::memcpy(out, z->next_in, now);
    z->next_in += now;
    z->avail_in -= static_cast<uInt>(now);
    out += now;
    length -= now;
  }
  return true;
}

// One inflate step, input taken from the IDAT chunks when zlib has none;
// 1 when the stream has ended, 0 to go on, -1 on an error.
int InflateStep(IdatBytes* idat, z_stream* z) {
  if (z->avail_in == 0) {
    const unsigned char* data = nullptr;
    std::size_t got = 0;
    if (!idat->Next(&data, &got)) return -1;  // too little image data
    z->next_in = const_cast<Bytef*>(data);
    z->avail_in = static_cast<uInt>(got);
  }
  const int result = inflate(z, Z_NO_FLUSH);
  if (result == Z_STREAM_END) return 1;
  return result == Z_OK || result == Z_BUF_ERROR ? 0 : -1;
}

struct Inflater {
  z_stream z{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

// Inflates the filtered rows with zlib, on one thread: each slot into
// `ring.Free()`, then unfiltered into `rows` at once; the file read with
// pread. False on anything libpng would complain of; `adler` is the
// stream's stored Adler-32.
bool InflateRows(const PngStream& s, SlotRing* ring, unsigned slotRows,
                 Rows* rows, unsigned char* block, std::uint32_t* adler) {
  IdatBytes idat(s.file, s.firstChunk, IdatLimit(s), nullptr, block);
  if (!idat.Start()) return false;
  Inflater inflater;
  z_stream* z = &inflater.z;
  if (inflateInit2(z, -15) != Z_OK) return false;
  inflater.ready = true;
  const std::size_t stride = std::size_t{s.width} * s.channels + 1;
  unsigned char header[2];
  if (!ReadStream(&idat, z, header, 2) ||
      !PlainZlibHeader(header, stride * s.height))
    return false;
  bool ended = false;
  for (unsigned row = 0; row < s.height;) {
    unsigned char* slot = ring->Free();
    if (slot == nullptr) return false;
    const unsigned count = std::min(slotRows, s.height - row);
    z->next_out = slot;
    z->avail_out = static_cast<uInt>(stride * count);
    while (z->avail_out > 0) {
      const int step = InflateStep(&idat, z);
      if (step < 0) return false;
      if (step > 0) {
        if (z->avail_out > 0) return false;  // not enough image data
        ended = true;
        break;
      }
    }
    if (!UnfilterRows(rows, slot, count)) return false;
    row += count;
  }
  // The stream must end here, with no further data.
  while (!ended) {
    unsigned char extra;
    z->next_out = &extra;
    z->avail_out = 1;
    const int step = InflateStep(&idat, z);
    if (step < 0 || z->avail_out == 0) return false;
    ended = step > 0;
  }
  unsigned char stored[4];
  if (!ReadStream(&idat, z, stored, sizeof stored)) return false;
  *adler = BigEndian(stored);
  const unsigned char* data = nullptr;
  std::size_t got = 0;
  // Nothing after it in its chunk, no other IDAT after it, then IEND.
  return z->avail_in == 0 && idat.ChunkEnded() && !idat.Next(&data, &got) &&
         idat.EndedByIend();
}

// Whether zlib, reading the stream as libpng does, would find exactly the
// picture's rows in it, its end at the end of an IDAT and IEND after it;
// reads from the blocks handed on in `blocks`. `adler` is the stream's
// stored Adler-32.
bool CheckStream(const PngStream& s, SlotRing* blocks, DeflateTables* tables,
                 std::uint32_t* adler) {
  IdatBytes idat(s.file, s.firstChunk, IdatLimit(s), blocks, nullptr);
  if (!idat.Start()) return false;
  unsigned char header[2];
  std::size_t have = 0;
  // The stream after its header: the rest of the piece that held it, then
  // the IDATs' bytes. One pointer, so that the function holds it in place.
  struct Feed {
    IdatBytes* idat;
    const unsigned char* rest = nullptr;
    std::size_t restLength = 0;
  } feed{&idat};
  while (have < 2) {
    const unsigned char* data = nullptr;
    std::size_t got = 0;
    if (!idat.Next(&data, &got)) return false;
    const std::size_t now = std::min(2 - have, got);
    std::memcpy(header + have, data, now);
    have += now;
    feed.rest = data + now;
    feed.restLength = got - now;
  }
  const std::uint64_t bytes =
      (std::uint64_t{s.width} * s.channels + 1) * s.height;
  if (!PlainZlibHeader(header, bytes)) return false;
  Feed* const from = &feed;
  const NextBytes next = [from](const unsigned char** data, std::size_t* length) {
    if (from->restLength > 0) {
      *data = from->rest;
      *length = from->restLength;
      from->restLength = 0;
      return true;
    }
    return from->idat->Next(data, length);
  };
  DeflateEnd end;
  if (!CheckDeflate(next, bytes, &end, tables)) return false;
  *adler = end.trailer;
  const unsigned char* data = nullptr;
  std::size_t got = 0;
  return end.nothingAfter && idat.ChunkEnded() && !idat.Next(&data, &got) &&
         idat.EndedByIend();
}

// The taker's side: every slot unfiltered; true if all rows were.
bool TakeRows(SlotRing* ring, Rows* rows) {
  for (;;) {
    const unsigned char* slot = nullptr;
    unsigned count = 0;
    if (!ring->Take(&slot, &count)) break;
    const bool fine = UnfilterRows(rows, slot, count);
    ring->Taken(fine);
    if (!fine) return false;
  }
  return ring->FillerFine() && rows->done == rows->stream->height;
}

struct IsalState {
  inflate_state state;
};

// The filtered rows inflated by ISA-L slot by slot into `ring`, the file
// read with pread. ISA-L is faster than zlib but lets through some streams
// that zlib refuses (Huffman codes that leave codes unused), so zlib reads
// the same stream too and is the judge; this fails only where the stream
// does not hold exactly the picture's rows or ISA-L finds it wrong.
bool InflateRowsFast(const PngStream& s, SlotRing* ring, unsigned slotRows,
                     IsalState* isal, unsigned char* block) {
  IdatBytes idat(s.file, s.firstChunk, IdatLimit(s), nullptr, block);
  if (!idat.Start()) return false;
  inflate_state* z = &isal->state;
  isal_inflate_init(z);
  z->crc_flag = ISAL_DEFLATE;
  // The two header bytes, which zlib's reader checks.
  for (std::size_t skip = 2; skip > 0;) {
    const unsigned char* data = nullptr;
    std::size_t got = 0;
    if (!idat.Next(&data, &got)) return false;
    const std::size_t now = std::min(skip, got);
    skip -= now;
    z->next_in = const_cast<std::uint8_t*>(data + now);
    z->avail_in = static_cast<std::uint32_t>(got - now);
  }
  // One call; false on an error, or if it got nowhere.
  const auto step = [&idat, z]() {
    if (z->avail_in == 0) {
      const unsigned char* data = nullptr;
      std::size_t got = 0;
      if (!idat.Next(&data, &got)) return false;
      z->next_in = const_cast<std::uint8_t*>(data);
      z->avail_in = static_cast<std::uint32_t>(got);
    }
    const std::uint32_t in = z->avail_in;
    const std::uint32_t out = z->avail_out;
    if (isal_inflate(z) != ISAL_DECOMP_OK) return false;
    return z->avail_in != in || z->avail_out != out ||
           z->block_state == ISAL_BLOCK_FINISH;
  };
  const std::size_t stride = std::size_t{s.width} * s.channels + 1;
  for (unsigned row = 0; row < s.height;) {
    unsigned char* slot = ring->Free();
    if (slot == nullptr) return false;
    const unsigned count = std::min(slotRows, s.height - row);
    z->next_out = slot;
    z->avail_out = static_cast<std::uint32_t>(stride * count);
    while (z->avail_out > 0) {
      if (z->block_state == ISAL_BLOCK_FINISH || !step()) return false;
    }
    ring->Filled(count);
    row += count;
  }
  // The stream must end here, without a further byte.
  unsigned char extra;
  while (z->block_state != ISAL_BLOCK_FINISH) {
    z->next_out = &extra;
    z->avail_out = 1;
    if (!step() || z->avail_out == 0) return false;
  }
  return true;
}

// `work` started on a thread of its own, or nullptr if none can be had.
// It must not throw. Taken as it is and wrapped here, inside the try: the
// wrapping may need memory too, and an exception thrown while another of
// the rows' threads runs would join that thread before its ring is stopped.
template <typename Work>
std::unique_ptr<OwnStackThread> Started(Work work) {
  try {
    auto thread = std::make_unique<OwnStackThread>(kDecodeStackBytes,
                                                   std::move(work));
    if (thread->Started()) return thread;
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

}  // namespace

// Everything a decode of the rows needs, allocated by the thread that
// starts it: a thread's first allocation would open an allocator arena
// that outlives it and counts against a memory limit.
struct PngRowBuffers {
  PngRowBuffers(std::size_t rowBytes, unsigned rows)
      : slotRows(rows),
        blocks(4, kReadBlock),
        ring(4, (rowBytes + 1) * rows),
        single(1, (rowBytes + 1) * rows),
        zeros(rowBytes, 0),
        block(kReadBlock),
        isal(new IsalState),
        tables(MakeDeflateTables()) {}
  const unsigned slotRows;
  SlotRing blocks;  // from the chunk reader to the stream check
  SlotRing ring;    // filtered rows from ISA-L to the unfilter
  SlotRing single;  // the rows on one thread
  std::vector<unsigned char> zeros;
  std::vector<unsigned char> block;  // for the reader that uses pread
  std::unique_ptr<IsalState> isal;
  DeflateTablesPtr tables;
};

void PngRowBuffersDeleter::operator()(PngRowBuffers* buffers) const {
  delete buffers;
}

PngRowBuffersPtr MakePngRowBuffers(const PngStream& s) {
  const std::size_t rowBytes = std::size_t{s.width} * s.channels;
  const unsigned slotRows = static_cast<unsigned>(
      std::max<std::size_t>(1, (std::size_t{1} << 16) / (rowBytes + 1)));
  try {
    return PngRowBuffersPtr(new PngRowBuffers(rowBytes, slotRows));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

bool DecodeOrFail(const PngStream& s, PngRowBuffers* b, FIBITMAP* image,
                  RowProgress* progress, bool helpers) {
  Rows rows;
  rows.stream = &s;
  rows.progress = progress;
  rows.bits = FreeImage_GetBits(image);
  rows.pitch = FreeImage_GetPitch(image);
  rows.rowBytes = std::size_t{s.width} * s.channels;
  rows.zeros = b->zeros.data();
  const unsigned slotRows = b->slotRows;
  std::uint32_t stored = 0;
  if (helpers) {
    // Four threads: this one makes zlib's checks of the stream (without
    // inflating it), from the blocks that a second reads and checks the
    // chunks of; a third inflates the rows with ISA-L, a fourth unfilters
    // them. Only this one allocates (the threads' own records).
    SlotRing& blocks = b->blocks;
    SlotRing& ring = b->ring;
    bool chunks = false;
    bool inflated = false;
    bool unfiltered = false;
    std::unique_ptr<OwnStackThread> reader = Started([&s, &blocks, &chunks] {
      chunks = ChunksIntact(s, &blocks, nullptr);
      blocks.Ended(chunks);
    });
    std::unique_ptr<OwnStackThread> taker;
    if (reader != nullptr) {
      taker = Started([&ring, &rows, &unfiltered] {
        unfiltered = TakeRows(&ring, &rows);
      });
    }
    std::unique_ptr<OwnStackThread> inflater;
    if (taker != nullptr) {
      inflater = Started([&s, b, &inflated] {
        inflated = InflateRowsFast(s, &b->ring, b->slotRows, b->isal.get(),
                                   b->block.data());
        b->ring.Ended(inflated);
      });
    }
    if (inflater != nullptr) {
      // Whatever happens here, the other threads must be let go.
      bool checked = false;
      try {
        checked = CheckStream(s, &blocks, b->tables.get(), &stored);
      } catch (const std::bad_alloc&) {
      }
      blocks.Stop();
      if (!checked) ring.Stop();  // the rows are not wanted
      inflater.reset();  // joined
      taker.reset();
      reader.reset();
      return chunks && checked && inflated && unfiltered &&
             rows.adler == stored;
    }
    // Not every thread could be had: those that could stopped, and all
    // done on this one. No row has been unfiltered yet.
    blocks.Stop();
    ring.Ended(false);
    taker.reset();
    reader.reset();
  }
  // All on this thread, the file read twice: each slot unfiltered as soon
  // as it is inflated.
  return ChunksIntact(s, nullptr, b->block.data()) &&
         InflateRows(s, &b->single, slotRows, &rows, b->block.data(), &stored) &&
         rows.done == s.height && rows.adler == stored;
}

}  // namespace

bool PlainZlibHeader(const unsigned char header[2], std::uint64_t streamBytes) {
  const unsigned method = header[0] & 0x0F;
  const unsigned window = header[0] >> 4;
  const bool dictionary = (header[1] & 0x20) != 0;
  if (method != 8 || window > 7 || dictionary ||
      (unsigned{header[0]} * 256 + header[1]) % 31 != 0)
    return false;
  return window == 7 || streamBytes <= (std::uint64_t{1} << (window + 8));
}

bool DecodePngStream(const PngStream& stream, PngRowBuffers* buffers,
                     FIBITMAP* image, RowProgress* progress, bool helpers) {
  try {
    return DecodeOrFail(stream, buffers, image, progress, helpers);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// A TIFF file of a picture, written strip by strip on libtiff: the same
// tags, the same strips and so the same bytes as the image library's TIFF
// writer with flags 0 gives for that picture, but with the strips compressed
// apart from the file (on any thread) and appended in order; past 4 GiB the
// same tags and strips in a BigTIFF.
//
// Why this is exact: the library writes through the same libtiff, with LZW
// and the horizontal predictor. LZW starts a fresh table at every strip and
// the predictor works within a row, so a strip compressed on its own is
// byte for byte the strip the library writes; raw strips appended in order
// land at the offsets its scanline writes give them, and the directory is
// libtiff's own. The strips are compressed by an encoder of the tool's own
// that follows libtiff's LZW and predictor rules code for code
// (tiff/internal/lzw_encoder.h), several times faster than libtiff's.
//
// Every libtiff message about a file, and the system's reason when a write
// to it fails, goes to the file's FileMessages: one line each on standard
// error, as libtiff words it ("module: message."), in one write, so that
// lines from several threads never mix.
#ifndef ZELVAN_TIFF_STRIP_FILE_H_
#define ZELVAN_TIFF_STRIP_FILE_H_

#include <FreeImage.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct tiff TIFF;
struct FileSink;  // the buffered descriptor under a handle (tiff/internal/)

// Where the lines about one file go: standard error, each line in one
// write. While held (an attempt that may be given up and made again), the
// lines are kept in a fixed buffer instead, which allocates nothing, so
// that holding works when memory has run out; Release prints them, Drop
// forgets them. A transient line (the progress line) is erased before any
// other line is printed. Safe to use from several threads.
class FileMessages {
 public:
  explicit FileMessages(std::FILE* out = stderr) : out_(out) {}
  FileMessages(const FileMessages&) = delete;
  FileMessages& operator=(const FileMessages&) = delete;

  // Prints `line` and a newline, or keeps them while held.
  void Say(const char* line);
  // From now on, keeps lines instead of printing them.
  void Hold();
  // Bytes held so far: a mark for Release.
  std::size_t HeldBytes();
  // Prints the lines held from `mark` on, forgets all, stops holding.
  void Release(std::size_t mark = 0);
  // Forgets the held lines and stops holding.
  void Drop();
  // Shows `text` as the transient line, in place of the last one.
  void ShowTransient(const char* text);
  // Erases the transient line, if one is shown.
  void EraseTransient();

 private:
  void EraseTransientLocked();

  std::mutex mutex_;
  std::FILE* out_;
  bool holding_ = false;
  bool transientShown_ = false;
  char held_[8192] = {};
  std::size_t heldBytes_ = 0;
  unsigned heldLost_ = 0;  // lines that did not fit in the buffer
};

// Says `line` through `messages`, or straight on standard error when there
// are none.
void SayFileMessage(FileMessages* messages, const char* line);

// Writes libtiff's text "module: message" into `line` (`size` bytes,
// cut short if need be), ended with exactly one full stop: libtiff's
// wording has one on some messages and not on others. Allocates nothing.
void FormatTiffMessageLine(const char* module, const char* message, char* line,
                           std::size_t size);

// Everything the file says about a picture besides its pixels.
struct TiffPicture {
  unsigned width = 0;
  unsigned height = 0;
  unsigned bitsPerPixel = 0;  // 8 or 24
  // FIC_MINISBLACK or FIC_MINISWHITE (grey ramps), FIC_PALETTE or FIC_RGB.
  FREE_IMAGE_COLOR_TYPE colorType = FIC_MINISBLACK;
  RGBQUAD palette[256] = {};  // read for FIC_PALETTE only
  unsigned dotsPerMeterX = 0;
  unsigned dotsPerMeterY = 0;
};

// The picture as the library's TIFF writer sees `image`, a standard bitmap
// of 8 or 24 bits per pixel.
TiffPicture DescribeBitmap(FIBITMAP* image);

// How the file cuts the picture: rowsPerStrip rows of rowBytes bytes (the
// samples of a row in file order: R, G, B for 24 bits), the last strip
// possibly shorter.
struct StripLayout {
  unsigned rowsPerStrip = 0;
  std::size_t rowBytes = 0;
  unsigned stripCount = 0;
};

// A TIFF file to write: the picture, how it is cut, the name that
// libtiff's messages give the file, and where those go (standard error
// when none).
struct TiffTarget {
  TiffPicture picture;
  StripLayout layout;
  const char* name = "";
  FileMessages* messages = nullptr;
};

// The strip layout libtiff chooses by default for `picture`: about 8 KiB
// of rows per strip, at least one row, not clamped to the height. All zero
// when libtiff cannot be asked (no memory). `name` is for libtiff's
// messages.
StripLayout PlanStrips(const TiffPicture& picture, const char* name);

// Rows of the picture, top-down in file order, layout.rowBytes each,
// starting at a strip boundary.
struct RowBlock {
  const BYTE* rows;
  unsigned count;
};

// Strips compressed for the file, one after the other, with their sizes.
struct CompressedStrips {
  std::vector<BYTE> bytes;
  std::vector<std::uint64_t> sizes;
};

// The LZW encoder's dictionary, (prefix code, byte) -> code, in three
// parts: strings of two bytes straight from the pair; longer strings from
// an open-addressing table keyed by their prefix and last byte; and, for
// each byte b, the codes of b b, b b b, ..., so that a run is taken in one
// step. A clear starts the tables' next generation, in which every entry
// of an older one is empty, and empties the runs it filled. The parts of
// fixed size are one block, allocated on first use.
struct LzwTables;
struct LzwTablesDeleter {
  void operator()(LzwTables* tables) const;
};
struct LzwDictionary {
  std::unique_ptr<LzwTables, LzwTablesDeleter> tables;
  unsigned generation = 0;   // the tables', 1 to 255
  std::size_t farCount = 0;  // strings whose slots were all taken
  std::vector<std::vector<std::uint16_t>> runs;  // 256: codes of b^2, b^3 ...
  std::vector<std::uint8_t> runBytes;            // the bytes with runs
};

// What CompressStrips works in, one per thread, kept from band to band so
// that nothing is allocated or cleared in bulk again: the dictionary, one
// strip after the horizontal predictor, and one strip encoded.
struct StripScratch {
  LzwDictionary dictionary;
  std::vector<BYTE> differences;
  std::vector<BYTE> encoded;
};

// Compresses `block` into `out` (replacing its content): one strip per
// rowsPerStrip rows, with the tool's own LZW encoder and predictor, whose
// bytes are libtiff's. Returns false when there is no memory for it.
bool CompressStrips(const TiffTarget& target, RowBlock block,
                    StripScratch& scratch, CompressedStrips& out);

// The same strips compressed by libtiff itself on a scratch handle: what
// the tests and fuzzers hold CompressStrips to, and the benchmark's
// baseline. Returns false, after libtiff has said why on standard error,
// when compression fails (no memory for the encoder).
bool CompressStripsWithLibtiff(const TiffTarget& target, RowBlock block,
                               CompressedStrips& out);

// The last byte offset a classic TIFF can address (32-bit offsets).
constexpr std::uint64_t kClassicTiffLimit = 0xFFFFFFFFull;

// The open output file: a TIFF handle over a file descriptor that the
// caller owns. Any libtiff error makes the file failed.
class TiffStripFile {
 public:
  TiffStripFile() = default;
  TiffStripFile(const TiffStripFile&) = delete;
  TiffStripFile& operator=(const TiffStripFile&) = delete;
  ~TiffStripFile();

  // Starts a classic TIFF of `target` at offset 0 of `fd`, which must be
  // empty, and sets every tag. `classicLimit` is the largest offset the
  // classic file may reach before it becomes a BigTIFF; only tests lower it.
  bool Open(int fd, const TiffTarget& target,
            std::uint64_t classicLimit = kClassicTiffLimit);

  // Appends the next strips, in order from strip 0. When the strips would
  // outgrow classic TIFF, the file first becomes a BigTIFF with the same
  // tags and the same strips, in place: the strips written so far move up
  // by the 8 bytes that the larger header needs and are not compressed
  // again.
  bool AppendStrips(const CompressedStrips& strips);

  // Writes the directory and every buffered byte. True when every libtiff
  // call and every write has succeeded.
  bool Finish();

  // Whether the file has become a BigTIFF.
  bool IsBigTiff() const { return bigTiff_; }

  // Whether a write to the file has failed. Any other failure of the calls
  // above is libtiff's, which has no other cause than a lack of memory.
  bool WriteFailed() const;

 private:
  bool SwitchToBigTiff();

  FileSink* sink_ = nullptr;
  TIFF* tiff_ = nullptr;
  TiffTarget target_;
  std::uint64_t classicLimit_ = kClassicTiffLimit;
  std::uint64_t stripBytes_ = 0;  // strip data appended so far
  unsigned nextStrip_ = 0;
  bool bigTiff_ = false;
};

// The fewest bytes the file of `target` can take, whatever its pixels: the
// header, the strip offsets and byte counts, and each strip compressed as
// well as LZW ever can. The k-th code after a strip's clear code stands for
// at most k bytes, every code has at least 9 bits, and each strip has a
// clear code and an end code besides.
std::uint64_t SmallestFileBytes(const TiffTarget& target);

// Whether a classic TIFF whose offsets may reach `limit` can hold strip
// data of `dataBytes` bytes in `stripCount` strips with the directory after
// them.
bool FitsClassicTiff(std::uint64_t dataBytes, unsigned stripCount,
                     std::uint64_t limit = kClassicTiffLimit);

// What reading a written file back found.
struct TiffCheck {
  bool complete = false;
  std::string why;  // what is wrong, when not complete
};

// Reads back the directory of the TIFF file open at `fd` and checks that it
// describes `target` and that every strip is there: a non-zero byte count,
// wholly inside the file.
TiffCheck CheckTiffComplete(int fd, const TiffTarget& target);

#endif  // ZELVAN_TIFF_STRIP_FILE_H_

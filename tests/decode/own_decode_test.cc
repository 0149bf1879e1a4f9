// The own decoders against the library's load, file by file: every case is
// loaded through the front end both ways, and the two loads must print the
// same and give the same bitmap; the table also says which files the own
// decoder takes, so that one that silently left everything to the library
// fails too.
#include "decode/own_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "decode/internal/decoders.h"
#include "front/image_io.h"
#include "save/turned_tiff.h"
#include "tests/support/load_both_ways.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zlib_stream.h"

namespace {

using Bytes = std::string;

// Keeps the low byte of each generator output. The fixed seed makes the bytes the same on each
// call, so a case whose file is built again, as both parameterized tests do, gets an identical
// file.
Bytes RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// Appends the low `size` bytes of `value`, least significant first: 1078 in four bytes becomes 36
// 04 00 00. `size` must be at most 4, since a shift by 32 or more is undefined for a 32-bit value.
void PutLe(Bytes* out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// A Windows bitmap: 14-byte file header, `headerSize`-byte info header,
// `colours` palette entries, then random rows (padding bytes included).
Bytes Bmp(int width, int height, int bpp, unsigned colours = 0,
          unsigned compression = 0, unsigned headerSize = 40,
          std::uint32_t dots = 3780) {
  // Rows are padded to a multiple of four bytes. At width 37 and 24 bits a row has 888 bits; (888
  // + 31) / 32 is 28 words, so 112 bytes, the last of them padding.
  const unsigned pitch = ((unsigned(width) * bpp + 31) / 32) * 4;
  // A negative height means rows stored top to bottom, so the row count is its absolute value,
  // while the header field below keeps the sign.
  const unsigned rows = unsigned(height < 0 ? -height : height);
  // A palette is written for 8-bit files alone. A colour count of 0 stands for the full 256 there,
  // so the default 8-bit file has 1024 palette bytes although its header field says 0.
  const unsigned entries = bpp == 8 ? (colours == 0 ? 256 : colours) : 0;
  // The pixel rows begin after both headers and the palette: 14 + 40 + 256 * 4 = 1078 for a
  // default 8-bit file, and 54 for a 24-bit one.
  const std::uint32_t offset = 14 + headerSize + entries * 4;
  Bytes out = "BM";
  PutLe(&out, offset + pitch * rows, 4);
  PutLe(&out, 0, 4);
  PutLe(&out, offset, 4);
  PutLe(&out, headerSize, 4);
  PutLe(&out, std::uint32_t(width), 4);
  // The cast keeps the two's complement bits, so -23 is written as 0xFFFFFFE9 and reads back as
  // -23 in the signed header field.
  PutLe(&out, std::uint32_t(height), 4);
  PutLe(&out, 1, 2);
  PutLe(&out, bpp, 2);
  PutLe(&out, compression, 4);
  PutLe(&out, pitch * rows, 4);
  PutLe(&out, dots, 4);
  // The vertical resolution differs from the horizontal one, so a decoder that swapped the two
  // would give a bitmap that differs from the library's.
  PutLe(&out, dots + 7, 4);
  PutLe(&out, colours, 4);
  PutLe(&out, 0, 4);
  // A longer header has its further fields zeroed, 84 bytes for the 124-byte one. `headerSize`
  // must not be below 40: the subtraction is unsigned and would wrap to a huge count.
  out += Bytes(headerSize - 40, '\0');
  // Each entry is four bytes, and the fourth, which holds no colour, is random as well. Palette
  // and rows use different seeds, so neither is a copy of the other's beginning.
  out += RandomBytes(entries * 4, 7);
  out += RandomBytes(std::size_t{pitch} * rows, 11);
  return out;
}

// `samples` counts bytes, not pixels: a 4 by 4 picture with 65535 levels needs 32. The header must
// bring its own closing whitespace, because the samples follow it directly; a count above or below
// the picture's size makes the overlong and cut cases.
Bytes Pnm(const std::string& header, std::size_t samples) {
  return header + RandomBytes(samples, 13);
}

// A PNG written by libpng: random samples of `depth` bits.
struct PngSetup {
  // An odd width makes packed rows end inside a byte: 37 samples of 2 bits are 74 bits, so ten
  // bytes with six bits unused.
  int width = 37;
  int height = 23;
  int colourType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  double gamma = 0;        // written as gAMA when not 0
  bool transparency = false;
  int physUnit = -1;       // pHYs with this unit when not -1
  int filters = 0;         // the writer's filter choice when not 0
  bool smooth = false;     // samples that compress, with matches near and far
};

// libpng's write callback. The I/O pointer is the `Bytes` that Png() registered, so it must stay
// alive until the last write; pieces arrive in file order and are simply appended.
void AppendToBytes(png_structp png, png_bytep data, png_size_t size) {
  static_cast<Bytes*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), size);
}

// Builds the file in the order libpng demands: header and optional chunks are set on `info`, then
// written, then the rows, then the end. No setjmp is in place to recover from a libpng error, so a
// setup must be a combination the library accepts.
Bytes Png(const PngSetup& s) {
  Bytes out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, AppendToBytes, nullptr);
  // The filter choice is a set of PNG_FILTER_ flags. With one flag the rows use that filter, with
  // PNG_ALL_FILTERS libpng picks one per row, and with 0 its default stays.
  if (s.filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, s.filters);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.colourType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // A palette has one entry per possible sample: 4 at depth 2, 256 at depth 8. The cap at 8 keeps
  // depth 16 from asking for 65536 entries; for other colour types the vector is built but not
  // written.
  std::vector<png_color> palette(1 << (s.depth > 8 ? 8 : s.depth));
  if (s.colourType == PNG_COLOR_TYPE_PALETTE) {
    for (std::size_t i = 0; i < palette.size(); ++i)
      palette[i] = {png_byte(i * 37), png_byte(255 - i), png_byte(i * 11)};
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
  }
  // Three of the four alphas are handed over, so palette entries 0 to 2 get 0, 80 and 160 and the
  // later ones stay opaque. Grey and RGB files use `key` instead, the one colour that counts as
  // transparent.
  png_byte alpha[4] = {0, 80, 160, 255};
  png_color_16 key{};
  // The grey key has to fit the smallest depth in use: at depth 1 the value 1 is the brighter of
  // the two samples.
  key.gray = 1;
  key.red = 9;
  key.green = 8;
  key.blue = 7;
  if (s.transparency) png_set_tRNS(png, info, alpha, 3, &key);
  if (s.gamma != 0) png_set_gAMA(png, info, s.gamma);
  // Unit 0 is a real value in the format (unknown), which is why "no chunk" has to be -1. The two
  // axes differ so that a swap would show; 3937 per metre is about 100 dots per inch.
  if (s.physUnit >= 0) png_set_pHYs(png, info, 3937, 2000, s.physUnit);
  png_write_info(png, info);
  // Samples per pixel; grey and palette files fall through to 1, since a palette pixel is a single
  // index.
  const int channels = s.colourType == PNG_COLOR_TYPE_RGB   ? 3
                       : s.colourType == PNG_COLOR_TYPE_RGBA ? 4
                       : s.colourType == PNG_COLOR_TYPE_GA   ? 2
                                                             : 1;
  // Rows are rounded up to whole bytes: 37 RGB pixels of 8 bits take 111 bytes, and 37 grey ones
  // of 2 bits take (74 + 7) / 8 = 10.
  const std::size_t rowBytes = (std::size_t(s.width) * channels * s.depth + 7) / 8;
  Bytes pixels = RandomBytes(rowBytes * s.height, 17);
  if (s.smooth) {
    std::mt19937 rng(5);
    // The byte's column and row in the buffer give a ramp of 3 per column and 7 per row, plus
    // noise of 0 to 4, modulo 256. In rows of 111 bytes, byte 113 is column 2 of row 1, so 6 + 7
    // plus the noise.
    for (std::size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<char>(i % rowBytes * 3 + i / rowBytes * 7 + rng() % 5);
  }
  if (s.colourType == PNG_COLOR_TYPE_PALETTE && s.depth == 8) {
    for (char& c : pixels) c = static_cast<char>(static_cast<unsigned char>(c) % palette.size());
  }
  // libpng takes one pointer per full row. png_write_image makes the Adam7 passes from these same
  // rows itself, so an interlaced file needs no other layout here.
  std::vector<png_bytep> rows(s.height);
  for (int y = 0; y < s.height; ++y)
    rows[y] = reinterpret_cast<png_bytep>(&pixels[rowBytes * y]);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A PNG file as its chunks, and back, each chunk's CRC made unless it is
// to be wrong.
struct Chunk {
  // The four type characters as they stand in the file. Neither the length nor the CRC is kept,
  // because Joined() derives both from type and data.
  std::string type;
  Bytes data;
  bool badCrc = false;
};

// Reads four bytes, most significant first; `at + 3` must lie inside `b`. The casts to unsigned
// char matter where char is signed: a byte such as 0x89 would otherwise be sign-extended and spoil
// the higher bits.
std::uint32_t ReadBe(const Bytes& b, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(b[at])) << 24 |
         std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16 |
         std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<unsigned char>(b[at + 3]);
}

// The counterpart of ReadBe, for lengths, CRCs and Adler-32 values: 300 becomes 00 00 01 2C.
void PutBe(Bytes* out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<char>(value >> (8 * i)));
}

// Splits a whole PNG into chunks, leaving out the signature and the CRCs. Lengths are taken as
// they stand, so this is meant for files fresh from Png() or HandPng(), before any damage is done
// to them.
std::vector<Chunk> Chunks(const Bytes& png) {
  std::vector<Chunk> chunks;
  // Starts after the 8-byte signature. A chunk takes 12 bytes besides its data (length, type and
  // CRC), so after a 13-byte IHDR at 8 the next chunk starts at 33. The condition leaves out a
  // rest too short for even an empty chunk.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = ReadBe(png, at);
    chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
    at += 12 + length;
  }
  return chunks;
}

// Writes the signature and then each chunk with a fresh length and CRC. Changed data thus arrives
// with a matching CRC, and damage made in a chunk list gets past the checksum to the code that
// reads the contents.
Bytes Joined(const std::vector<Chunk>& chunks) {
  Bytes out("\x89PNG\r\n\x1a\n", 8);
  for (const Chunk& c : chunks) {
    PutBe(&out, std::uint32_t(c.data.size()));
    // The CRC covers type and data together but not the length, hence the joined copy.
    const Bytes typed = c.type + c.data;
    out += typed;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                            uInt(typed.size()));
    // Flipping one bit is enough to make the CRC wrong while length, type and data stay intact.
    PutBe(&out, std::uint32_t(c.badCrc ? crc ^ 1 : crc));
  }
  return out;
}

// The zlib stream of the file's IDAT chunks.
Bytes IdatStream(const std::vector<Chunk>& chunks) {
  // PNG treats the IDAT contents as one continuous stream, with chunk borders free to fall
  // anywhere in it, even inside the zlib header or the checksum.
  Bytes stream;
  for (const Chunk& c : chunks)
    if (c.type == "IDAT") stream += c.data;
  return stream;
}

// The chunks with their IDATs replaced by `stream` cut into pieces of the
// sizes given in turn (over again from the first), the last piece taking
// what is left.
std::vector<Chunk> WithIdats(const std::vector<Chunk>& chunks,
                             const Bytes& stream,
                             const std::vector<std::size_t>& sizes) {
  std::vector<Chunk> out;
  for (const Chunk& c : chunks) {
    if (c.type == "IDAT") {
      // The whole stream goes in at the first IDAT; the IDATs directly after it are dropped,
      // because the last chunk put out is then an IDAT already. This relies on the IDATs being
      // consecutive, as the format requires.
      if (!out.empty() && out.back().type == "IDAT") continue;
      std::size_t at = 0;
      // Runs until the stream is used up. A size of 0 gives an empty chunk and no progress, so the
      // list must hold at least one size above 0 or the loop would not end. With sizes 1 and 300,
      // the first chunk carries just the first byte of the zlib header.
      for (std::size_t i = 0; at < stream.size(); ++i) {
        const std::size_t size = sizes[i % sizes.size()];
        // substr stops at the end of the stream, so the last piece may be shorter than its size,
        // and `at` may then step past the end.
        out.push_back({"IDAT", stream.substr(at, size)});
        at += size;
      }
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// A changed copy of a PNG's chunks, joined again.
template <typename F>
Bytes Rechunked(const Bytes& png, F change) {
  // `change` edits the chunk list in place through the pointer and may insert, remove or damage
  // chunks; joining them afterwards gives each its CRC, wrong where `badCrc` was set.
  std::vector<Chunk> chunks = Chunks(png);
  change(&chunks);
  return Joined(chunks);
}

// The zlib stream of `data`, made with `windowBits`, or with `dictionary`
// preset and reached back into.
Bytes Deflated(const Bytes& data, int windowBits = 15,
               const Bytes& dictionary = "") {
  // The window is a power of two: 9 bits let matches reach back 512 bytes, 15 bits 32768.
  return ZlibStream(data, 9, windowBits, Z_DEFAULT_STRATEGY, dictionary);
}

// A PNG of 8-bit samples made by hand: `filtered` is its rows, each its
// filter byte first, compressed into one IDAT.
Bytes HandPng(int width, int height, int colourType, const Bytes& stream) {
  Bytes ihdr;
  PutBe(&ihdr, std::uint32_t(width));
  PutBe(&ihdr, std::uint32_t(height));
  // Completes the 13 bytes of IHDR: depth 8, the colour type, then compression method, filter
  // method and interlacing, all 0. The braces make a string of exactly these five characters,
  // zeros included.
  ihdr += Bytes{8, static_cast<char>(colourType), 0, 0, 0};
  std::vector<Chunk> chunks = {{"IHDR", ihdr}};
  // 768 random bytes are 256 colours, so whatever a row decodes to is a valid index. The palette
  // has to come before the first IDAT.
  if (colourType == PNG_COLOR_TYPE_PALETTE) chunks.push_back({"PLTE", RandomBytes(768, 3)});
  chunks.push_back({"IDAT", stream});
  chunks.push_back({"IEND", ""});
  return Joined(chunks);
}

// A zlib stream of `zeros` zero bytes in one block whose literal/length
// code leaves a code unused (zero: 1 bit, end of block: 2 bits), which
// zlib refuses and a more lenient inflater reads.
Bytes IncompleteCodeStream(std::size_t zeros) {
  // The two-byte zlib header: deflate with a 32 KB window. Read as one big-endian number it must
  // be a multiple of 31, and 0x7801 is 31 * 991.
  Bytes out = {0x78, 0x01};
  std::uint32_t bits = 0;
  int count = 0;
  // Collects bits from the low end of a byte upwards and writes the byte out once it has eight,
  // which is how deflate packs its plain numbers.
  const auto put = [&](std::uint32_t value, int n) {  // least significant first
    for (int i = 0; i < n; ++i) {
      bits |= ((value >> i) & 1u) << count;
      if (++count == 8) {
        out += static_cast<char>(bits);
        bits = 0;
        count = 0;
      }
    }
  };
  // Huffman codes go in from their top bit down, so each bit is put singly. code(2, 2) writes 1
  // and then 0, whereas put(2, 2) would write 0 and then 1.
  const auto code = [&](std::uint32_t value, int n) {  // most significant first
    for (int i = n - 1; i >= 0; --i) put(value >> i, 1);
  };
  put(1, 1);   // the last block
  put(2, 2);   // dynamic codes
  put(0, 5);   // 257 literal/length codes
  put(0, 5);   // 1 distance code
  put(14, 4);  // 18 code length codes, in their order:
  // The fixed order in which deflate lists the code length codes, without its last entry, 15,
  // which therefore counts as unused.
  const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  // Symbol 0 gets a 1-bit code, 1 and 2 get 2-bit codes, the rest none. Since 1/2 + 1/4 + 1/4 is
  // 1, this first code is complete; the incomplete one is the code it goes on to describe.
  for (int symbol : order) put(symbol == 0 ? 1 : symbol == 1 || symbol == 2 ? 2 : 0, 3);
  // Code lengths 0: "0", 1: "10", 2: "11". Zero has 1 bit, 1..255 none,
  // end of block 2 bits; the one distance code 1 bit.
  code(2, 2);
  // Literals 1 to 255 get length 0. With the entry before and the two after, that makes 1 + 255 +
  // 1 + 1 = 258 lengths, matching the 257 literal/length codes and 1 distance code announced
  // above.
  for (int i = 1; i < 256; ++i) code(0, 1);
  code(3, 2);
  code(2, 2);
  // The code built from the lengths gives a zero byte "0" and end of block "10". The pattern "11"
  // belongs to no symbol, since 1/2 + 1/4 covers just three quarters of the code space.
  for (std::size_t i = 0; i < zeros; ++i) code(0, 1);
  code(2, 2);  // end of block
  // Fills the last byte with zero bits, because the checksum has to start on a byte boundary.
  if (count > 0) out += static_cast<char>(bits);
  // The checksum is made from the bytes the stream really stands for, so the incomplete code is
  // what the case turns on. For 40 zeros, five rows of a filter byte and 7 samples, it is
  // 0x00280001.
  const Bytes data(zeros, '\0');
  PutBe(&out, std::uint32_t(adler32(1, reinterpret_cast<const Bytef*>(data.data()), uInt(zeros))));
  return out;
}

// Rows of `rowBytes` samples, each after the filter byte `filter`.
Bytes FilteredRows(std::size_t rowBytes, int height, int filter) {
  // Each row has its own seed, so neighbouring rows differ. The filter byte is written as given,
  // even 5, which lies outside the format's 0 to 4 and makes the bad-filter case.
  Bytes rows;
  for (int y = 0; y < height; ++y)
    rows += static_cast<char>(filter) + RandomBytes(rowBytes, 29 + y);
  return rows;
}

// A JPEG written by libjpeg from a smooth picture with some noise.
struct JpegSetup {
  // Neither 45 nor 29 is a multiple of 16, so with 2 by 2 sampling the picture ends inside its
  // last blocks on both sides, and the decoder has to cut them to size.
  int width = 45;
  int height = 29;
  int components = 3;
  J_COLOR_SPACE space = JCS_RGB;
  int hSampling = 2;  // of the first component
  int vSampling = 2;
  bool progressive = false;
  int densityUnit = 0;
  int xDensity = 1;
  int yDensity = 1;
  bool jfif = true;
};

// Compresses into memory row by row. libjpeg's standard error manager ends the program on an
// error, so a setup must be one that the library can write.
Bytes Jpeg(const JpegSetup& s) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The library allocates the buffer and may replace it while it grows, so `buffer` and `size` are
  // final only after jpeg_finish_compress, and the caller must free the memory.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = s.width;
  info.image_height = s.height;
  info.input_components = s.components;
  info.in_color_space = s.space;
  // The defaults are derived from the input's colour space and component count, so those must be
  // set before. The call also resets sampling, scans, density and the JFIF flag, so changes to
  // them have to come after.
  jpeg_set_defaults(&info);
  // Sampling is changed on the first component alone, while the two colour components stay at 1 by
  // 1: 2 by 2 gives 4:2:0, 2 by 1 gives 4:2:2, 1 by 2 gives 4:4:0. Grey and CMYK files keep the
  // library's factors.
  if (s.components == 3) {
    info.comp_info[0].h_samp_factor = s.hSampling;
    info.comp_info[0].v_samp_factor = s.vSampling;
  }
  if (s.progressive) jpeg_simple_progression(&info);
  // Replaces the choice that came with the colour space. CMYK files would have no JFIF header by
  // default but get one here, and with it the density fields that follow.
  info.write_JFIF_header = s.jfif ? TRUE : FALSE;
  info.density_unit = static_cast<UINT8>(s.densityUnit);
  info.X_density = static_cast<UINT16>(s.xDensity);
  info.Y_density = static_cast<UINT16>(s.yDensity);
  jpeg_set_quality(&info, 85, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::mt19937 rng(3);
  std::vector<JSAMPLE> row(std::size_t(s.width) * s.components);
  // `next_scanline` is moved on by jpeg_write_scanlines, not here, so the loop ends once the
  // declared number of rows has been handed over.
  while (info.next_scanline < info.image_height) {
    for (int x = 0; x < s.width; ++x) {
      for (int c = 0; c < s.components; ++c) {
        // A slanted ramp with noise of 0 to 23, each component shifted by 60. The mask lets it
        // wrap: column 44 of row 10 in component 1 gives 220 + 30 + 60 = 310, which becomes 54
        // before the noise.
        row[std::size_t(x) * s.components + c] = static_cast<JSAMPLE>(
            (x * 5 + int(info.next_scanline) * 3 + c * 60 + int(rng() % 24)) & 0xFF);
      }
    }
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&info, &pointer, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The copy comes after the finish, which flushes the last bytes, and before the free. Destroying
  // the compressor does not release this buffer.
  Bytes out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// A TIFF written by libtiff, through a temporary file.
struct TiffSetup {
  // 27 rows in strips of 5 make six strips, the last with 2 rows, so the short final strip is part
  // of the default case. A strip height above the picture's gives a single strip.
  int width = 41;
  int height = 27;
  int samples = 1;
  int bits = 8;
  int photometric = PHOTOMETRIC_MINISBLACK;
  int compression = COMPRESSION_NONE;
  int predictor = 1;
  int rowsPerStrip = 5;
  int planar = PLANARCONFIG_CONTIG;
  bool tiled = false;
  int resolutionUnit = -1;  // with resolution tags when not -1
  float xResolution = 150;
  float yResolution = 72.5f;
  bool wideColours = true;  // 16-bit colour map entries
  int extraSamples = 0;
};

// Sets the tags first, because libtiff derives scanline, strip and tile sizes from them, then
// writes the pixels as tiles or rows, and reads the finished file back before removing it.
Bytes Tiff(const TiffSetup& s) {
  char name[] = "/tmp/zelvan-tiff-XXXXXX";
  // mkstemp fills in the X characters in place, hence an array and not a string literal. It also
  // creates the file, so the name is reserved when libtiff opens it again by name.
  const int fd = mkstemp(name);
  close(fd);
  TIFF* tiff = TIFFOpen(name, "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, s.compression);
  // The predictor tag belongs to the codec, so libtiff knows it only once a compression that has
  // it, such as LZW or deflate, is set. It must therefore stay after the compression tag.
  if (s.predictor != 1) TIFFSetField(tiff, TIFFTAG_PREDICTOR, s.predictor);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, s.planar);
  if (s.extraSamples > 0) {
    // Holds room for four kinds, so `extraSamples` must not exceed 4. The first is an alpha
    // channel that is not multiplied into the colours.
    std::uint16_t kinds[4] = {EXTRASAMPLE_UNASSALPHA, 0, 0, 0};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, s.extraSamples, kinds);
  }
  if (s.resolutionUnit >= 0) {
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, s.resolutionUnit);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, s.xResolution);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, s.yResolution);
  }
  // One run of 2^bits entries for each of red, green and blue: 768 values at 8 bits. It is filled
  // and written for palette files alone.
  std::vector<std::uint16_t> map(3 * (1 << s.bits));
  if (s.photometric == PHOTOMETRIC_PALETTE) {
    // Spreads the values by a multiplier and a remainder. Entry 9 is 71271, which gives 5735 in
    // the wide map and 103 in the narrow one, where no value exceeds 255.
    for (std::size_t i = 0; i < map.size(); ++i)
      map[i] = static_cast<std::uint16_t>((i * 7919) % (s.wideColours ? 65536 : 256));
    // The three colours lie one after the other, so at 8 bits green starts at entry 256 and blue
    // at 512.
    const std::size_t n = map.size() / 3;
    TIFFSetField(tiff, TIFFTAG_COLORMAP, &map[0], &map[n], &map[2 * n]);
  }
  std::mt19937 rng(19);
  if (s.tiled) {
    // TIFF tile sides must be multiples of 16. The 41 by 27 picture takes 3 by 2 tiles, those on
    // the right and bottom edges reaching beyond it. Both sides must be set before the tile size
    // is asked for.
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    Bytes tile(TIFFTileSize(tiff), '\0');
    for (ttile_t t = 0; t < TIFFNumberOfTiles(tiff); ++t) {
      for (char& c : tile) c = static_cast<char>(rng() % 7 * 30);
      TIFFWriteEncodedTile(tiff, t, tile.data(), tile.size());
    }
  } else {
    // Has to be set before the first row, since libtiff fixes the strip layout when writing
    // begins.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
    Bytes row(TIFFScanlineSize(tiff), '\0');
    // With separate planes a scanline holds one sample per pixel (41 bytes instead of 123 for
    // RGB), and the picture is written once per sample. Interleaved files need a single pass over
    // the rows.
    const int planes = s.planar == PLANARCONFIG_SEPARATE ? s.samples : 1;
    for (int plane = 0; plane < planes; ++plane) {
      for (int y = 0; y < s.height; ++y) {
        for (std::size_t x = 0; x < row.size(); ++x)
          row[x] = static_cast<char>(x * 3 + y * 5 + rng() % 9);
        // Rows go in from top to bottom within a plane: a compressed strip is written sequentially
        // and cannot take a row out of turn.
        TIFFWriteScanline(tiff, row.data(), y, static_cast<std::uint16_t>(plane));
      }
    }
  }
  // Closing flushes the last strip and writes the tag directory, so the file is complete, and may
  // be read, only after this.
  TIFFClose(tiff);
  const Bytes bytes = ReadWholeFile(name);
  unlink(name);
  return bytes;
}

// An 8-bit grey TIFF written by hand with one strip and only the tags
// listed: `withSamples` adds SamplesPerPixel.
Bytes BareTiff(bool withSamples) {
  const int width = 7;
  const int height = 5;
  // Each entry is tag number, field type (3 is a 16-bit value, 4 a 32-bit one) and value. TIFF
  // wants the tags in rising order; 273, the strip's offset, is a placeholder until the length of
  // the directory is known.
  std::vector<std::array<std::uint32_t, 3>> tags = {
      {256, 3, width}, {257, 3, height}, {258, 3, 8}, {259, 3, 1},
      {262, 3, 1},     {273, 4, 0},      {278, 3, height}, {279, 4, width * height}};
  // Position 6 is between 273 and 278, which keeps the tags in order.
  if (withSamples) tags.insert(tags.begin() + 6, {277, 3, 1});
  // The pixels follow the 8-byte header, the 2-byte entry count, 12 bytes per entry and the 4-byte
  // link to a next directory: 110 with eight tags, 122 with nine.
  const std::uint32_t dataOffset = 8 + 2 + 12 * std::uint32_t(tags.size()) + 4;
  Bytes out = "II*";
  // The fourth byte of the signature is a zero, which the string literal above cannot deliver,
  // because building a string from it stops at the first zero.
  out += '\0';
  PutLe(&out, 8, 4);
  PutLe(&out, std::uint32_t(tags.size()), 2);
  for (const auto& tag : tags) {
    PutLe(&out, tag[0], 2);
    PutLe(&out, tag[1], 2);
    PutLe(&out, 1, 4);
    const std::uint32_t value = tag[0] == 273 ? dataOffset : tag[2];
    // A 16-bit value fills the first half of the 4-byte value field, and two zero bytes make up
    // the rest so that each entry stays 12 bytes long.
    PutLe(&out, value, tag[1] == 3 ? 2 : 4);
    if (tag[1] == 3) PutLe(&out, 0, 2);
  }
  // A next-directory offset of 0 ends the chain: the file has one image.
  PutLe(&out, 0, 4);
  return out + RandomBytes(width * height, 23);
}

// Keeps the first `keep` bytes. A count at or above the file's size returns it whole, so a cut
// case needs a number below the length of the file it is given.
Bytes Cut(Bytes bytes, std::size_t keep) { return bytes.substr(0, keep); }

// XOR with a value other than zero changes the byte whatever it was. `at` must lie inside the
// file. The offset decides what is hit: in a PNG, 30 falls in the CRC of IHDR (bytes 29 to 32), so
// the header's fields stay right and its checksum does not.
Bytes Flip(Bytes bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  return bytes;
}

// One file of the table and what is expected of it. The file is made by a function, so building
// the table at start-up costs little and the bytes arise only when a test runs.
struct Case {
  // The ending also decides whether `png` is checked. The name becomes the test's name with other
  // characters turned into underscores, so two names must still differ after that.
  std::string name;  // also the file name
  std::function<Bytes()> make;
  // Checked both ways: a file marked false fails the test if the own decoder returns a bitmap for
  // it, just as one marked true fails if it returns none.
  bool taken;  // the own decoder takes it
  // False where the library reads past its buffer, so that two of its
  // loads may differ: then only `taken` is checked.
  bool libraryRepeats = true;
  // For a PNG: how the own decoder reads its rows (a file whose rows it
  // reads itself and that it does not take is one where that decode
  // failed on the way, and the library loaded it).
  PngRows png = PngRows::kNotTaken;
};

constexpr PngRows kOwnRows = PngRows::kOwn;
constexpr PngRows kLibpngRows = PngRows::kLibpng;

// Sets colour type and depth and leaves the rest at the defaults: 37 by 23, not interlaced, no
// optional chunks, random samples.
PngSetup P(int colourType, int depth) {
  PngSetup s;
  s.colourType = colourType;
  s.depth = depth;
  return s;
}

// Works on its own copy, which `change` edits through a pointer, so a varied setup can be written
// inside a single expression and the one passed in stays as it was.
template <typename T, typename F>
T With(T setup, F change) {
  change(&setup);
  return setup;
}

// PNGs whose rows the own decoder reads itself: every filter, written by
// libpng and made by hand at widths where each filter's edge cases lie,
// the zlib stream cut into IDATs every way, and damaged in every way that
// must send the file to the library.
void AddPlainPngCases(std::vector<Case>* cases) {
  struct Kind {
    const char* name;
    int colourType;
    std::size_t channels;
  };
  static const Kind kinds[] = {{"rgb", PNG_COLOR_TYPE_RGB, 3},
                               {"grey", PNG_COLOR_TYPE_GRAY, 1},
                               {"palette", PNG_COLOR_TYPE_PALETTE, 1}};
  static const std::pair<const char*, int> filters[] = {
      {"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},
      {"up", PNG_FILTER_UP},     {"average", PNG_FILTER_AVG},
      {"paeth", PNG_FILTER_PAETH}, {"all", PNG_ALL_FILTERS}};
  for (const Kind& kind : kinds) {
    for (const auto& filter : filters) {
      // The maker is called long after this function has returned, so it captures copies of the
      // two numbers and not the loop's references.
      const int colourType = kind.colourType;
      const int flag = filter.second;
      cases->push_back({std::string("filter-") + filter.first + "-" + kind.name + ".png",
                        [colourType, flag] {
                          return Png(With(P(colourType, 8), [flag](PngSetup* s) {
                            s->filters = flag;
                            s->smooth = true;
                          }));
                        },
                        true, true, kOwnRows});
    }
    // Random filtered rows, row y with filter (y + width) % 5: every
    // filter at every width, the first row's filter by the width.
    for (int width : {1, 2, 3, 4, 5, 64}) {
      const int colourType = kind.colourType;
      // HandPng writes 8-bit samples, so the bytes of a row are the pixels times the channels,
      // without the filter byte.
      const std::size_t rowBytes = width * kind.channels;
      cases->push_back({"hand-" + std::to_string(width) + "-" + kind.name + ".png",
                        [colourType, width, rowBytes] {
                          Bytes rows;
                          // Eleven rows take each filter at least twice. At width 3, row 0 has
                          // filter 3, row 1 filter 4 and row 2 filter 0. A first row with a filter
                          // that looks upwards has no row above it, and the format then counts the
                          // missing one as zeros.
                          for (int y = 0; y < 11; ++y)
                            rows += static_cast<char>((y + width) % 5) +
                                    RandomBytes(rowBytes, 31 + y);
                          return HandPng(width, 11, colourType, Deflated(rows));
                        },
                        true, true, kOwnRows});
    }
  }
  const auto smooth = [](int width, int height, int colourType) {
    return Png(With(P(colourType, 8), [=](PngSetup* s) {
      s->width = width;
      s->height = height;
      s->smooth = true;
    }));
  };
  // Captures the helper by value, since this lambda is copied in turn into cases that outlive the
  // function.
  const auto rgb = [smooth] { return smooth(37, 23, PNG_COLOR_TYPE_RGB); };
  // Returns a maker for the same compressible RGB picture with its stream cut into these sizes;
  // pixels and stream do not change, only where the chunks end.
  const auto cut = [](std::vector<std::size_t> sizes) {
    return [sizes] {
      const Bytes png = Png(With(P(PNG_COLOR_TYPE_RGB, 8), [](PngSetup* s) { s->smooth = true; }));
      return Rechunked(png, [&](std::vector<Chunk>* c) {
        *c = WithIdats(*c, IdatStream(*c), sizes);
      });
    };
  };
  // Everything at the end of the stream in a chunk of its own.
  const auto tail = [](std::size_t last) {
    // The one size is the stream's length less `last`: the first chunk takes that much and the
    // second the rest. The Adler-32 is the last 4 bytes, so 2 splits it, 4 sets it apart, and 5
    // leaves one byte of deflate data in front of it.
    return [last] {
      const Bytes png = Png(With(P(PNG_COLOR_TYPE_RGB, 8), [](PngSetup* s) { s->smooth = true; }));
      return Rechunked(png, [&](std::vector<Chunk>* c) {
        const Bytes stream = IdatStream(*c);
        *c = WithIdats(*c, stream, {stream.size() - last});
      });
    };
  };
  // Turns an edit of the chunk list into a maker, so that each case below states just what it does
  // to an otherwise whole file.
  const auto changed = [rgb](std::function<void(std::vector<Chunk>*)> change) {
    return [rgb, change] { return Rechunked(rgb(), change); };
  };
  const auto height = [](std::vector<Chunk>* c, int by) {
    // Byte 7 of IHDR is the lowest byte of the big-endian height, so 23 becomes 24 or 22 and the
    // stream no longer fits the picture: it holds 23 * 112 = 2576 bytes where 2688 or 2464 are
    // expected. Nothing is carried, which is enough for a step of one here.
    Chunk& ihdr = (*c)[0];
    ihdr.data[7] = static_cast<char>(ihdr.data[7] + by);
  };
  const auto last = [](std::vector<Chunk>* c) -> Chunk& {
    // The chunk before IEND, which in these files is the last IDAT. The reference holds only until
    // the list is next resized.
    return (*c)[c->size() - 2];
  };
  const std::vector<Case> more = {
      // Larger than the slots that carry rows between the threads.
      {"many-slots-rgb.png", [smooth] { return smooth(600, 400, PNG_COLOR_TYPE_RGB); }, true, true, kOwnRows},
      {"many-slots-grey.png", [smooth] { return smooth(2000, 300, PNG_COLOR_TYPE_GRAY); }, true, true, kOwnRows},
      {"one-pixel.png", [smooth] { return smooth(1, 1, PNG_COLOR_TYPE_RGB); }, true, true, kOwnRows},
      {"one-column.png", [smooth] { return smooth(1, 70, PNG_COLOR_TYPE_PALETTE); }, true, true, kOwnRows},
      {"one-row.png", [smooth] { return smooth(999, 1, PNG_COLOR_TYPE_GRAY); }, true, true, kOwnRows},
      // The stream cut into IDATs: single bytes, empty chunks (the first
      // among them), the zlib header and the Adler-32 split.
      {"idat-single-bytes.png", cut({1}), true, true, kOwnRows},
      {"idat-empty-chunks.png", cut({0, 7, 0, 0, 100, 1, 0, 33}), true, true, kOwnRows},
      {"idat-header-split.png", cut({1, 300}), true, true, kOwnRows},
      {"idat-adler-split.png", tail(2), true, true, kOwnRows},
      {"idat-adler-alone.png", tail(4), true, true, kOwnRows},
      {"idat-adler-and-end.png", tail(5), true, true, kOwnRows},
      {"text-before-idat.png",
       changed([](std::vector<Chunk>* c) { c->insert(c->begin() + 1, {"tEXt", Bytes("Title\0x", 7)}); }),
       true, true, kOwnRows},
      {"after-iend.png", [rgb] { return rgb() + "trailing bytes"; }, true, true, kOwnRows},
      {"palette-gamma-1.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_PALETTE, 8), [](PngSetup* s) { s->gamma = 1.0; s->smooth = true; })); },
       true, true, kOwnRows},
      {"small-window.png",
       [] { return HandPng(8, 8, PNG_COLOR_TYPE_GRAY, Deflated(FilteredRows(8, 8, 4), 9)); },
       true, true, kOwnRows},
      // A distance beyond a small window: zlib's check depends on how
      // the data is cut, so libpng reads it.
      {"small-window-long-stream.png",
       [] { return HandPng(100, 50, PNG_COLOR_TYPE_GRAY, Deflated(Bytes(50 * 101, '\0'), 9)); },
       true, true, kLibpngRows},
      {"dictionary-flag.png",
       [] {
         Bytes stream = Deflated(FilteredRows(8, 8, 0));
         // Sets the flag that announces a preset dictionary. 0x78BB is 31 * 997, so the header's
         // own check still holds and the flag alone makes the difference.
         stream[1] = static_cast<char>(0xBB);
         return HandPng(8, 8, PNG_COLOR_TYPE_GRAY, stream);
       },
       false, true, kLibpngRows},
      // Damaged: each decoded on the way, then loaded by the library.
      {"bad-idat-crc.png",
       [] {
         // IHDR is chunk 0, so chunk 3 is the third IDAT: the first 400 bytes of the stream arrive
         // with right checksums before the wrong one turns up.
         const Bytes png = Png(With(P(PNG_COLOR_TYPE_RGB, 8), [](PngSetup* s) { s->smooth = true; }));
         return Rechunked(png, [](std::vector<Chunk>* c) {
           *c = WithIdats(*c, IdatStream(*c), {200});
           (*c)[3].badCrc = true;
         });
       },
       false, true, kOwnRows},
      {"bad-iend-crc.png", changed([](std::vector<Chunk>* c) { c->back().badCrc = true; }), false, true, kOwnRows},
      {"bad-adler.png",
       changed([last](std::vector<Chunk>* c) { Bytes& d = last(c).data; d.back() = static_cast<char>(d.back() ^ 1); }),
       false, true, kOwnRows},
      {"changed-stream.png",
       changed([last](std::vector<Chunk>* c) { Bytes& d = last(c).data; d[d.size() / 2] ^= 0x10; }),
       false, true, kOwnRows},
      {"too-little-data.png", changed([height](std::vector<Chunk>* c) { height(c, 1); }), false, true, kOwnRows},
      {"too-much-data.png", changed([height](std::vector<Chunk>* c) { height(c, -1); }), false, true, kOwnRows},
      {"after-stream-in-chunk.png", changed([last](std::vector<Chunk>* c) { last(c).data += "xyz"; }), false, true, kOwnRows},
      {"after-stream-idat.png",
       changed([](std::vector<Chunk>* c) { c->insert(c->end() - 1, {"IDAT", "abc"}); }), false, true, kOwnRows},
      {"empty-idat-at-end.png",
       changed([](std::vector<Chunk>* c) { c->insert(c->end() - 1, {"IDAT", ""}); }), true, true, kOwnRows},
      {"text-after-idat.png",
       changed([](std::vector<Chunk>* c) { c->insert(c->end() - 1, {"tEXt", Bytes("Title\0x", 7)}); }),
       false, true, kOwnRows},
      {"no-iend.png", changed([](std::vector<Chunk>* c) { c->pop_back(); }), false, true, kOwnRows},
      {"iend-with-data.png", changed([](std::vector<Chunk>* c) { c->back().data = "x"; }), false, true, kOwnRows},
      {"incomplete-huffman-code.png",
       [] { return HandPng(7, 5, PNG_COLOR_TYPE_GRAY, IncompleteCodeStream(40)); },
       false, true, kOwnRows},
      {"bad-filter.png",
       [] { return HandPng(9, 4, PNG_COLOR_TYPE_RGB, Deflated(FilteredRows(27, 4, 5))); },
       false, true, kOwnRows},
      {"distance-too-far.png",
       [] {
         // The rows serve as their own dictionary, so the compressor can copy from before the
         // start of the stream. The file does not contain that dictionary, which leaves those
         // distances pointing at nothing.
         const Bytes rows = FilteredRows(60, 10, 0);
         return HandPng(20, 10, PNG_COLOR_TYPE_RGB, Deflated(rows, 15, rows));
       },
       false, true, kOwnRows},
  };
  cases->insert(cases->end(), more.begin(), more.end());
}

// Built once, on the first call, and kept for the rest of the run; the reference stays valid for
// the suite that is set up from it.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = [] {
  std::vector<Case> all = {
      // BMP: the 40-byte header, 8 and 24 bits, both row orders.
      {"bottom-up-24.bmp", [] { return Bmp(37, 23, 24); }, true},
      {"top-down-24.bmp", [] { return Bmp(37, -23, 24); }, true},
      {"one-pixel-24.bmp", [] { return Bmp(1, 1, 24); }, true},
      {"palette-8.bmp", [] { return Bmp(35, 9, 8); }, true},
      {"short-palette-8.bmp", [] { return Bmp(35, 9, 8, 17); }, true},
      {"top-down-8.bmp", [] { return Bmp(3, -5, 8, 2); }, true},
      {"no-resolution.bmp", [] { return Bmp(6, 4, 24, 0, 0, 40, 0); }, true},
      {"v5-header.bmp", [] { return Bmp(7, 5, 24, 0, 0, 124); }, false},
      {"32-bit.bmp", [] { return Bmp(7, 5, 32); }, false},
      {"4-bit.bmp", [] { return Bmp(7, 5, 4); }, false},
      {"rle8.bmp", [] { return Bmp(7, 5, 8, 0, 1); }, false},
      {"cut-24.bmp", [] { return Cut(Bmp(37, 23, 24), 1000); }, false},
      {"cut-8.bmp", [] { return Cut(Bmp(37, 23, 8), 1200); }, false},
      {"cut-header.bmp", [] { return Cut(Bmp(37, 23, 8), 30); }, false},
      {"no-planes.bmp", [] { return Flip(Bmp(4, 4, 24), 26); }, false},
      // Raw PNM: grey and colour, levels, comments, cut short.
      {"grey.pgm", [] { return Pnm("P5\n37 23\n255\n", 37 * 23); }, true},
      {"colour.ppm", [] { return Pnm("P6 37 23 255\n", 37 * 23 * 3); }, true},
      {"levels-100.pgm", [] { return Pnm("P5\n9 4\n100\n", 36); }, true},
      {"levels-7.ppm", [] { return Pnm("P6\n9 4\n7\n", 108); }, true},
      {"comments.pgm",
       [] { return Pnm("P5\n# made by hand\n#\n5 #x\n 3\t255\r", 15); }, true},
      {"longer-than-picture.ppm", [] { return Pnm("P6 2 2 255 ", 40); }, true},
      {"sixteen-bit.pgm", [] { return Pnm("P5\n4 4\n65535\n", 32); }, false},
      {"zero-levels.pgm", [] { return Pnm("P5\n4 4\n0\n", 16); }, false},
      {"cut.ppm", [] { return Pnm("P6\n37 23\n255\n", 100); }, false},
      {"ascii.pgm", [] { return Bytes("P2\n2 2\n255\n1 2 3 4\n"); }, false},
      // PNG: every colour type and depth, transparency, gamma, resolution.
      {"rgb.png", [] { return Png(P(PNG_COLOR_TYPE_RGB, 8)); }, true, true, kOwnRows},
      {"grey-8.png", [] { return Png(P(PNG_COLOR_TYPE_GRAY, 8)); }, true, true, kOwnRows},
      {"grey-4.png", [] { return Png(P(PNG_COLOR_TYPE_GRAY, 4)); }, false},
      {"grey-2.png", [] { return Png(P(PNG_COLOR_TYPE_GRAY, 2)); }, true, true, kLibpngRows},
      {"grey-1.png", [] { return Png(P(PNG_COLOR_TYPE_GRAY, 1)); }, false},
      {"grey-16.png", [] { return Png(P(PNG_COLOR_TYPE_GRAY, 16)); }, false},
      {"grey-8-trns.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_GRAY, 8), [](PngSetup* s) { s->transparency = true; })); },
       true, true, kOwnRows},
      {"grey-1-trns.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_GRAY, 1), [](PngSetup* s) { s->transparency = true; })); },
       true, true, kLibpngRows},
      {"palette-8.png", [] { return Png(P(PNG_COLOR_TYPE_PALETTE, 8)); }, true, true, kOwnRows},
      {"palette-4.png", [] { return Png(P(PNG_COLOR_TYPE_PALETTE, 4)); }, false},
      {"palette-2.png", [] { return Png(P(PNG_COLOR_TYPE_PALETTE, 2)); }, true, true, kLibpngRows},
      {"palette-4-trns.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_PALETTE, 4), [](PngSetup* s) { s->transparency = true; })); },
       true, true, kLibpngRows},
      {"palette-8-trns.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_PALETTE, 8), [](PngSetup* s) { s->transparency = true; })); },
       true, true, kOwnRows},
      {"rgb-trns.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_RGB, 8), [](PngSetup* s) { s->transparency = true; })); },
       false},
      {"rgb-16.png", [] { return Png(P(PNG_COLOR_TYPE_RGB, 16)); }, false},
      {"rgba.png", [] { return Png(P(PNG_COLOR_TYPE_RGBA, 8)); }, false},
      {"grey-alpha.png", [] { return Png(P(PNG_COLOR_TYPE_GA, 8)); }, false},
      {"adam7-rgb.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_RGB, 8), [](PngSetup* s) { s->interlaced = true; })); },
       true, true, kLibpngRows},
      {"adam7-palette-2.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_PALETTE, 2), [](PngSetup* s) { s->interlaced = true; })); },
       true, true, kLibpngRows},
      {"gamma-1.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_RGB, 8), [](PngSetup* s) { s->gamma = 1.0; })); },
       true, true, kLibpngRows},
      {"gamma-0.45455.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_RGB, 8), [](PngSetup* s) { s->gamma = 0.45455; })); },
       true, true, kOwnRows},
      {"gamma-0.47.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_GRAY, 8), [](PngSetup* s) { s->gamma = 0.47; })); },
       true, true, kOwnRows},
      {"gamma-0.44.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_PALETTE, 8), [](PngSetup* s) { s->gamma = 0.44; })); },
       true, true, kOwnRows},
      {"phys-metre.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_RGB, 8), [](PngSetup* s) { s->physUnit = PNG_RESOLUTION_METER; })); },
       true, true, kOwnRows},
      {"phys-unknown.png",
       [] { return Png(With(P(PNG_COLOR_TYPE_RGB, 8), [](PngSetup* s) { s->physUnit = PNG_RESOLUTION_UNKNOWN; })); },
       true, true, kOwnRows},
      {"cut.png", [] { return Cut(Png(P(PNG_COLOR_TYPE_RGB, 8)), 900); }, false, true, kOwnRows},
      {"cut-late.png",
       [] { return Cut(Png(With(P(PNG_COLOR_TYPE_RGB, 8), [](PngSetup* s) { s->height = 400; })), 30000); },
       false, true, kOwnRows},
      {"cut-header.png", [] { return Cut(Png(P(PNG_COLOR_TYPE_RGB, 8)), 20); }, false},
      {"bad-header-crc.png", [] { return Flip(Png(P(PNG_COLOR_TYPE_RGB, 8)), 30); }, false},
      {"damaged-data.png", [] { return Flip(Png(P(PNG_COLOR_TYPE_RGB, 8)), 200); }, false, true, kOwnRows},
      // JPEG: every subsampling, progressive, grey, CMYK, densities.
      {"420.jpg", [] { return Jpeg(JpegSetup()); }, true},
      {"422.jpg", [] { return Jpeg(With(JpegSetup(), [](JpegSetup* s) { s->vSampling = 1; })); }, true},
      {"444.jpg",
       [] { return Jpeg(With(JpegSetup(), [](JpegSetup* s) { s->hSampling = s->vSampling = 1; })); },
       true},
      {"440.jpg", [] { return Jpeg(With(JpegSetup(), [](JpegSetup* s) { s->hSampling = 1; })); }, true},
      {"progressive.jpg", [] { return Jpeg(With(JpegSetup(), [](JpegSetup* s) { s->progressive = true; })); }, true},
      {"grey.jpg",
       [] { return Jpeg(With(JpegSetup(), [](JpegSetup* s) { s->components = 1; s->space = JCS_GRAYSCALE; })); },
       true},
      {"cmyk.jpg",
       [] { return Jpeg(With(JpegSetup(), [](JpegSetup* s) { s->components = 4; s->space = JCS_CMYK; })); },
       true},
      {"dots-per-inch.jpg",
       [] { return Jpeg(With(JpegSetup(), [](JpegSetup* s) { s->densityUnit = 1; s->xDensity = 300; s->yDensity = 71; })); },
       true},
      {"dots-per-cm.jpg",
       [] { return Jpeg(With(JpegSetup(), [](JpegSetup* s) { s->densityUnit = 2; s->xDensity = 118; s->yDensity = 40; })); },
       true},
      {"no-jfif.jpg", [] { return Jpeg(With(JpegSetup(), [](JpegSetup* s) { s->jfif = false; })); }, true},
      {"cut.jpg", [] { return Cut(Jpeg(JpegSetup()), 400); }, false},
      {"cut-in-scan.jpg",
       [] { return Cut(Jpeg(With(JpegSetup(), [](JpegSetup* s) { s->height = 300; })), 3000); },
       false},
      // TIFF: grey, palette and colour in every compression and strip size.
      {"grey.tif", [] { return Tiff(TiffSetup()); }, true},
      {"grey-lzw.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->compression = COMPRESSION_LZW; })); },
       true},
      {"grey-deflate-one-strip.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->compression = COMPRESSION_ADOBE_DEFLATE; s->rowsPerStrip = 1000; })); },
       true},
      {"grey-packbits-row-strips.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->compression = COMPRESSION_PACKBITS; s->rowsPerStrip = 1; })); },
       true},
      {"min-is-white.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->photometric = PHOTOMETRIC_MINISWHITE; })); },
       true},
      {"palette-wide.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->photometric = PHOTOMETRIC_PALETTE; })); },
       true},
      {"palette-narrow.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->photometric = PHOTOMETRIC_PALETTE; s->wideColours = false; })); },
       true},
      {"rgb.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->samples = 3; s->photometric = PHOTOMETRIC_RGB; })); },
       true},
      {"rgb-lzw-predictor.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->samples = 3; s->photometric = PHOTOMETRIC_RGB; s->compression = COMPRESSION_LZW; s->predictor = 2; s->rowsPerStrip = 1; })); },
       true},
      {"rgb-big-strip.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->samples = 3; s->photometric = PHOTOMETRIC_RGB; s->width = 1500; s->height = 40; s->rowsPerStrip = 40; })); },
       true},
      {"dots-per-inch.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->resolutionUnit = RESUNIT_INCH; })); },
       true},
      {"dots-per-cm.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->resolutionUnit = RESUNIT_CENTIMETER; s->xResolution = 47.3f; })); },
       true},
      {"resolution-no-unit.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->resolutionUnit = RESUNIT_NONE; })); },
       true},
      {"odd-resolution.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->resolutionUnit = RESUNIT_INCH; s->xResolution = 99999.7f; s->yResolution = 0.3f; })); },
       true},
      {"tiled.tif", [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->tiled = true; })); }, false},
      {"planar.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->samples = 3; s->photometric = PHOTOMETRIC_RGB; s->planar = PLANARCONFIG_SEPARATE; })); },
       false},
      {"grey-16.tif", [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->bits = 16; })); }, false},
      {"grey-4.tif", [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->bits = 4; })); }, false},
      {"rgba.tif",
       [] { return Tiff(With(TiffSetup(), [](TiffSetup* s) { s->samples = 4; s->photometric = PHOTOMETRIC_RGB; s->extraSamples = 1; })); },
       false},
      {"cut.tif", [] { return Cut(Tiff(TiffSetup()), 600); }, false},
      {"bare-tags.tif", [] { return BareTiff(true); }, true},
      {"no-samples-per-pixel.tif", [] { return BareTiff(false); }, false, false},
      {"cut-lzw.tif",
       [] { return Cut(Tiff(With(TiffSetup(), [](TiffSetup* s) { s->compression = COMPRESSION_LZW; s->rowsPerStrip = 100; s->width = 400; })), 3000); },
       false},
      // A changed byte in the scan decodes to other pixels without a word,
      // the same both ways; a bad marker the library reports.
      {"changed-scan.jpg", [] { return Flip(Jpeg(JpegSetup()), 700); }, true},
      {"bad-marker.jpg", [] { return Flip(Jpeg(JpegSetup()), 3); }, false},
      {"bad-frame.jpg", [] { return Flip(Jpeg(JpegSetup()), 160); }, false},
  };
  AddPlainPngCases(&all);
  return all;
  }();
  return cases;
}

// googletest finds this by the argument's namespace, so it has to stay beside Case. Without it a
// failing case would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class OwnDecodeTest : public TempDirTest,
                      public ::testing::WithParamInterface<Case> {
 protected:
  // The message handler is a setting of the whole process, so one call before the suite's first
  // test is enough. The comparison of captured text depends on the library's messages going
  // through it.
  static void SetUpTestSuite() {
    FreeImage_SetOutputMessage(ReportLibraryMessage);
    DropTiffTagLookupNoise();
  }
};

// Two checks per thread count: the front end's load with and without the own decoder must agree,
// and then the decoder is called directly, since a load that fell back to the library would agree
// as well.
TEST_P(OwnDecodeTest, GivesTheLibrarysBitmapAndMessages) {
  const Case& c = GetParam();
  const std::string path = Path(c.name);
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const Bytes bytes = c.make();
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    // Closing writes out what is still buffered; the loads below open the file by its path and
    // would otherwise find it short.
    std::fclose(out);
  }
  for (unsigned threads : {1u, 3u}) {
    // The library's load is repeated in each round as the reference, with one thread, while the
    // own load runs with the round's count.
    const CapturedLoad library = LoadCaptured(path.c_str(), false, 1);
    const CapturedLoad own = LoadCaptured(path.c_str(), true, threads);
    if (c.libraryRepeats) {
      EXPECT_EQ(own.out, library.out) << threads << " threads";
      EXPECT_EQ(own.err, library.err) << threads << " threads";
      EXPECT_EQ(BitmapDifference(own.image, library.image), "")
          << threads << " threads";
    }
    // Either image may be null, for a file that neither way can load; UnloadPicture takes that
    // too.
    UnloadPicture(own.image);
    UnloadPicture(library.image);

    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FIBITMAP* decoded =
        DecodeOwn(FreeImage_GetFileType(path.c_str(), 0), fd, threads);
    EXPECT_EQ(decoded != nullptr, c.taken) << threads << " threads";
    // Checked for files the decoder takes and for those it refuses: a caller that goes on with the
    // same descriptor must find it at the start.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "the offset moved";
    // Compares the last four characters; the length test in front keeps the subtraction from
    // wrapping on a shorter name.
    if (c.name.size() > 4 && c.name.compare(c.name.size() - 4, 4, ".png") == 0) {
      struct stat status;
      ASSERT_EQ(fstat(fd, &status), 0);
      InputFile file;
      file.fd = fd;
      // PngRowsPath works from the descriptor and the size, so the size is taken from the file
      // itself and, for a cut file, is the cut length.
      file.size = static_cast<std::uint64_t>(status.st_size);
      EXPECT_EQ(PngRowsPath(file), c.png) << "how the rows are read";
    }
    UnloadPicture(decoded);
    close(fd);
  }
}

// The load that returns while PNG and JPEG rows are still being decoded,
// and the turn that starts on them: the same messages, the same bitmap
// once finished, and the same file as the turn of the library's bitmap.
TEST_P(OwnDecodeTest, StreamedIntoTheTurnGivesTheLibrarysFile) {
  const Case& c = GetParam();
  if (!c.libraryRepeats) GTEST_SKIP() << "the library's loads may differ";
  const std::string path = Path(c.name);
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const Bytes bytes = c.make();
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
  }
  const CapturedLoad library = LoadCaptured(path.c_str(), false, 1);
  LoadOptions options;
  options.threads = 3;
  std::unique_ptr<PictureLoad> load;
  // The start and the finish are captured separately, because rows may still be arriving when the
  // constructor returns. `load` is declared outside the lambda so that it lives on through the
  // turn and the finish.
  const CapturedLoad started = Captured([&] {
    load = std::make_unique<PictureLoad>(path.c_str(), options);
    return load->image();
  });
  SaveOptions saving;
  saving.threads = 3;
  std::string streamedFile;
  // Without a usable image there is nothing to turn, but Finish() is still called below, and its
  // messages and bitmap must match the library's.
  if (started.image != nullptr && IsAcceptedImage(started.image)) {
    // The turn asks through this before it uses rows, so it can run on an image that is still
    // filling. The lambda refers to `load`, which must therefore outlive the save.
    saving.waitForRows = [&](unsigned row) { return load->WaitForRows(row); };
    const SaveResult result =
        SaveTurnedTiff(started.image, 30, Path("streamed.tif").c_str(), saving);
    if (result.outcome == SaveOutcome::kWritten) {
      streamedFile = ReadWholeFile(Path("streamed.tif"));
    } else {
      // The one other outcome allowed is that the source gave out on the way; a write error or the
      // like fails the test.
      EXPECT_EQ(result.outcome, SaveOutcome::kNoSource);
    }
  }
  // Finish() gives the image that counts from here on. After a failed decode that can be the
  // library's bitmap in place of the one started with, so only this one is compared and unloaded.
  const CapturedLoad finished = Captured([&] { return load->Finish(); });
  // A message may come out while loading starts or only when it finishes, so the two parts are
  // joined, in that order, before they are compared.
  EXPECT_EQ(started.out + finished.out, library.out);
  EXPECT_EQ(started.err + finished.err, library.err);
  EXPECT_EQ(BitmapDifference(finished.image, library.image), "");
  // A decode that fails on the way writes nothing.
  if (library.image == nullptr) {
    EXPECT_TRUE(streamedFile.empty());
  }
  if (!streamedFile.empty() && library.image != nullptr) {
    // The library's bitmap is complete, and the old callback would wait on the other load. Angle
    // and thread count stay the same, so the two files may differ only through the pixels.
    saving.waitForRows = nullptr;
    ASSERT_EQ(SaveTurnedTiff(library.image, 30, Path("library.tif").c_str(),
                             saving).outcome,
              SaveOutcome::kWritten);
    // Compares inside EXPECT_TRUE, so a difference does not print two whole TIFF files.
    EXPECT_TRUE(streamedFile == ReadWholeFile(Path("library.tif")));
  }
  UnloadPicture(finished.image);
  UnloadPicture(library.image);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OwnDecodeTest, ::testing::ValuesIn(Cases()),
    [](const ::testing::TestParamInfo<Case>& info) {
      // googletest allows letters, digits and underscores in a parameter's name and wants each one
      // unique: "gamma-0.47.png" becomes gamma_0_47_png.
      std::string name;
      for (char ch : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// The own decoders' pixel blocks: where they lie, that UnloadPicture gives
// them back on every path, and that it frees the library's bitmaps too.
class PixelBlockTest : public TempDirTest {
 protected:
  static void SetUpTestSuite() {
    FreeImage_SetOutputMessage(ReportLibraryMessage);
    DropTiffTagLookupNoise();
  }

  // Uses EXPECT and a plain return, because ASSERT needs a function that returns nothing. The path
  // comes back even after a failure, and the caller's open then fails in its turn.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = Path(name);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    return path;
  }
};

// The VmFlags of the mapping of this process that holds `address`, or
// "unmapped".
std::string VmFlagsAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::FILE* maps = std::fopen("/proc/self/smaps", "r");
  // A word of its own, so that a test expecting "unmapped" fails when the map cannot be read
  // instead of passing by accident.
  if (maps == nullptr) return "unreadable";
  char line[512];
  bool inside = false;
  std::string flags = "unmapped";
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long begin = 0;
    unsigned long end = 0;
    // A mapping starts with a line such as "7f00-7f80 ..." in hexadecimal, followed by lines for
    // its properties. Each such first line sets `inside` anew, so the flags of a neighbouring
    // mapping are not picked up. The end address is outside the range.
    if (std::sscanf(line, "%lx-%lx ", &begin, &end) == 2 &&
        std::strchr(line, '-') != nullptr && std::strncmp(line, "VmFlags", 7) != 0) {
      inside = at >= begin && at < end;
    } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      // Skips the 8 characters of the label and leaves the two-letter flags, separated by spaces,
      // for HasFlag.
      flags = line + 8;
      break;
    }
  }
  std::fclose(maps);
  return flags;
}

bool HasFlag(const std::string& flags, const std::string& flag) {
  // Splits into words, so a flag matches as a whole and not as a piece of another one or across
  // two.
  std::istringstream words(flags);
  for (std::string word; words >> word;)
    if (word == flag) return true;
  return false;
}

// Whether the kernel has transparent huge pages at all (the block only asks
// for them).
bool KernelHasHugePages() {
  // Looks only for the presence of the setting, not its value: a kernel built without the feature
  // has no such file and cannot set the "hg" flag on a mapping.
  return access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) == 0;
}

TEST_F(PixelBlockTest, OwnBlocksLieOnTheirPagesAndAreGivenBackWhenUnloaded) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Two megabytes, 2097152 bytes, taken as the huge page size whatever the system reports.
  const std::uintptr_t hugePage = std::uintptr_t{2} << 20;
  struct BlockCase {
    const char* name;
    Bytes bytes;
    bool huge;  // above one huge page
  };
  // The sizes lie on both sides of that limit: 1000 * 3 * 800 is 2400000 bytes and 1200 * 3 * 900
  // is 3240000, both above it, while 801 rows of 1000 bytes stay below.
  const BlockCase cases[] = {
      {"large.bmp", Bmp(1000, 800, 24), true},
      {"large-top-down.bmp", Bmp(999, -801, 8), false},  // 0.8 MB
      {"small.bmp", Bmp(7, 5, 8), false},
      {"large.jpg", Jpeg(With(JpegSetup(), [](JpegSetup* s) { s->width = 1200; s->height = 900; })), true},
  };
  for (const BlockCase& c : cases) {
    const std::string path = Write(c.name, c.bytes);
    for (unsigned threads : {1u, 4u}) {
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      FIBITMAP* image = DecodeOwn(FreeImage_GetFileType(path.c_str(), 0), fd, threads);
      // The bitmap must not depend on the descriptor, so it is closed before the pixels are looked
      // at.
      close(fd);
      ASSERT_NE(image, nullptr) << c.name;
      const BYTE* bits = FreeImage_GetBits(image);
      // The rows follow the block's record, on a page boundary (a huge
      // page's for a large block, which asks for huge pages).
      const auto start = reinterpret_cast<std::uintptr_t>(bits) - 64;
      EXPECT_EQ(start % (c.huge ? hugePage : page), 0u) << c.name;
      const std::string flags = VmFlagsAt(bits);
      EXPECT_NE(flags, "unmapped") << c.name;
      if (KernelHasHugePages()) {
        // Holds in both directions: a large block must carry the flag and a small one must not.
        EXPECT_EQ(HasFlag(flags, "hg"), c.huge) << c.name << ": " << flags;
      }
      UnloadPicture(image);
      // After the unload `bits` serves as a mere address to look up; the memory behind it must not
      // be read any more.
      EXPECT_EQ(VmFlagsAt(bits), "unmapped") << c.name << ", " << threads << " threads";
    }
  }
}

TEST_F(PixelBlockTest, ABlockGoesWhenTheStreamedDecodeFailsAndTheLibraryLoads) {
  // Cut in its scan: the own decode takes it, fails on the way, and the
  // library loads the file (with its warning) in its place.
  const std::string path = Write(
      "cut.jpg", Cut(Jpeg(With(JpegSetup(), [](JpegSetup* s) { s->width = 1200; s->height = 900; })), 60000));
  LoadOptions options;
  options.threads = 3;
  for (int round = 0; round < 3; ++round) {
    std::unique_ptr<PictureLoad> load;
    const CapturedLoad started = Captured([&] {
      load = std::make_unique<PictureLoad>(path.c_str(), options);
      return load->image();
    });
    // The start gives an image although the file is cut, because the load returns before the
    // decode has come to the missing part.
    ASSERT_NE(started.image, nullptr);
    // Noted before Finish(), which may give the block back and put the library's bitmap in its
    // place.
    const BYTE* ownBits = FreeImage_GetBits(started.image);
    if (KernelHasHugePages()) {
      EXPECT_TRUE(HasFlag(VmFlagsAt(ownBits), "hg"));
    }
    const CapturedLoad finished = Captured([&] { return load->Finish(); });
    ASSERT_NE(finished.image, nullptr);
    // The warning comes from the library's own load, so finding it shows that the fallback took
    // place.
    EXPECT_NE(finished.out.find("Premature end of JPEG file"), std::string::npos);
    // Gone, or the library's own memory now (never a huge-page block).
    EXPECT_FALSE(HasFlag(VmFlagsAt(ownBits), "hg"));
    // The load goes first and the image after it: once finished, the image belongs to the caller
    // and must survive the object that produced it.
    load.reset();
    UnloadPicture(finished.image);
  }
}

TEST_F(PixelBlockTest, UnloadPictureFreesTheLibrarysBitmapsToo) {
  // A null image is accepted and does nothing, which the tests above rely on for files that do not
  // load.
  UnloadPicture(nullptr);
  // One bitmap for each depth, with and without a palette, none of them made by the own decoders.
  for (int bpp : {1, 4, 8, 16, 24, 32}) {
    FIBITMAP* image = FreeImage_Allocate(33, 17, bpp);
    ASSERT_NE(image, nullptr);
    UnloadPicture(image);
  }
  // A header without pixels.
  const std::string path = Write("header.bmp", Bmp(7, 5, 24));
  // Loads the header alone, so the bitmap has a size but no pixel memory, and unloading has to
  // manage without looking for a block at its pixels.
  FIBITMAP* header = FreeImage_Load(FIF_BMP, path.c_str(), FIF_LOAD_NOPIXELS);
  ASSERT_NE(header, nullptr);
  EXPECT_FALSE(FreeImage_HasPixels(header));
  UnloadPicture(header);
  // A bitmap of 16-bit grey samples, a type apart from the standard bitmaps in the loop above.
  FIBITMAP* grey = FreeImage_AllocateT(FIT_UINT16, 5, 3);
  ASSERT_NE(grey, nullptr);
  UnloadPicture(grey);
}

}  // namespace

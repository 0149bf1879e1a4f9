/*
 * Builds small picture files in memory, each with a name and a format id, by two routes. For
 * formats the library can both read and write, it allocates a picture, saves it to a memory stream
 * and copies the bytes out, leaving out combinations that fail. The others are put together with
 * the Put helpers, which append to a growing vector, so fields must be written in file order.
 * PatternByte supplies pixel data to both routes, and nothing is random. The MNG sample joins the
 * two by wrapping a PNG that the library wrote.
 */
#include "tools/format_samples.h"

#include <cctype>
#include <cstdint>
#include <initializer_list>

namespace {

// A 24-bit row takes 21 bytes in a scanline of 24. MakeDds and MakeXbm do not follow these two
// constants: the first has its own 8 x 8 size, the second spells out 7 and 5 in its text.
constexpr unsigned kWidth = 7;   // odd, so that scanlines are padded
constexpr unsigned kHeight = 5;

// k shifts the pattern so that planes or formats can differ: (1, 0, 0) gives 37 and (1, 0, 1)
// gives 110. The sum wraps at 256, so (6, 4, 0) makes 266 and comes out as 10.
BYTE PatternByte(unsigned x, unsigned y, unsigned k) {
  return static_cast<BYTE>((x * 37 + y * 11 + k * 73) & 0xFF);
}

// The first extension the library lists for `fif`.
std::string FirstExtension(FREE_IMAGE_FORMAT fif) {
  const std::string list = FreeImage_GetFIFExtensionList(fif);
  // Without a comma, find returns npos and substr keeps the whole list.
  return list.substr(0, list.find(','));
}

// The cast to unsigned char matters because std::tolower is undefined for negative values other
// than EOF, which a signed char can hold.
std::string LowerCase(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// These strings become part of the sample names, so changing one renames its samples.
const char* TypeName(FREE_IMAGE_TYPE type) {
  switch (type) {
    case FIT_BITMAP: return "bitmap";
    case FIT_UINT16: return "uint16";
    case FIT_FLOAT: return "float";
    case FIT_RGB16: return "rgb16";
    case FIT_RGBA16: return "rgba16";
    case FIT_RGBF: return "rgbf";
    case FIT_RGBAF: return "rgbaf";
    default: return "other";
  }
}

// A kWidth x kHeight picture of `type` and `bpp` filled with the pattern.
FIBITMAP* MakePicture(FREE_IMAGE_TYPE type, unsigned bpp) {
  // A 16-bit bitmap needs colour masks to say how its bits divide; 5-6-5 is chosen here.
  FIBITMAP* image =
      type == FIT_BITMAP && bpp == 16
          ? FreeImage_AllocateT(type, kWidth, kHeight, 16, FI16_565_RED_MASK,
                                FI16_565_GREEN_MASK, FI16_565_BLUE_MASK)
          : FreeImage_AllocateT(type, kWidth, kHeight, static_cast<int>(bpp));
  if (image == nullptr) return nullptr;
  const unsigned pixelBytes = (FreeImage_GetBPP(image) + 7) / 8;
  for (unsigned y = 0; y < kHeight; ++y) {
    BYTE* line = FreeImage_GetScanLine(image, static_cast<int>(y));
    // Below 8 bits several pixels share a byte, so the row is rounded up: at 4 bits, (7 * 4 + 7) /
    // 8 = 4 bytes. At 24 bits it is 7 * 3 = 21, which stops short of the scanline's padding.
    const unsigned lineBytes = bpp < 8 ? (kWidth * bpp + 7) / 8 : kWidth * pixelBytes;
    for (unsigned i = 0; i < lineBytes; ++i) line[i] = PatternByte(i, y, 0);
    if (type == FIT_FLOAT || type == FIT_RGBF || type == FIT_RGBAF) {
      float* values = reinterpret_cast<float*>(line);
      for (unsigned i = 0; i < lineBytes / 4; ++i) values[i] = PatternByte(i, y, 1) / 255.0f;
    }
  }
  return image;
}

// Returns the encoded file, or an empty vector when the library cannot save the picture in this
// format. The caller keeps ownership of the image.
std::vector<BYTE> SaveToBytes(FIBITMAP* image, FREE_IMAGE_FORMAT fif) {
  std::vector<BYTE> bytes;
  FIMEMORY* memory = FreeImage_OpenMemory();
  if (FreeImage_SaveToMemory(fif, image, memory, 0)) {
    BYTE* data = nullptr;
    DWORD size = 0;
    // The pointer refers to the stream's own buffer, so the bytes must be copied before
    // FreeImage_CloseMemory releases it.
    FreeImage_AcquireMemory(memory, &data, &size);
    bytes.assign(data, data + size);
  }
  FreeImage_CloseMemory(memory);
  return bytes;
}

// Tries the export types and depths that each format claims to support and appends what the writer
// accepts. Samples come out by format id, then type, then depth, which keeps their order fixed.
void AddWrittenSamples(std::vector<FormatSample>& samples) {
  const FREE_IMAGE_TYPE types[] = {FIT_BITMAP, FIT_UINT16, FIT_FLOAT,
                                   FIT_RGB16,  FIT_RGBA16, FIT_RGBF,
                                   FIT_RGBAF};
  for (int i = 0; i < FreeImage_GetFIFCount(); ++i) {
    const auto fif = static_cast<FREE_IMAGE_FORMAT>(i);
    // Formats that can only be written are useless as input samples, and those that can only be
    // read are built by hand below.
    if (!FreeImage_FIFSupportsWriting(fif) || !FreeImage_FIFSupportsReading(fif))
      continue;
    for (FREE_IMAGE_TYPE type : types) {
      if (!FreeImage_FIFSupportsExportType(fif, type)) continue;
      std::vector<unsigned> depths;
      if (type == FIT_BITMAP) {
        for (unsigned bpp : {1u, 4u, 8u, 16u, 24u, 32u})
          if (FreeImage_FIFSupportsExportBPP(fif, static_cast<int>(bpp))) depths.push_back(bpp);
      } else {
        depths.push_back(0);  // the type fixes the depth
      }
      for (unsigned bpp : depths) {
        // The library's PSD writer writes past its buffer for a 1-bit
        // picture (valgrind: invalid writes into freed heap), corrupting
        // the heap of the process that makes the samples.
        if (fif == FIF_PSD && type == FIT_BITMAP && bpp == 1) continue;
        FIBITMAP* image = MakePicture(type, bpp);
        if (image == nullptr) continue;
        std::vector<BYTE> bytes = SaveToBytes(image, fif);
        // The depth is read back from the picture because bpp is 0 for types other than
        // FIT_BITMAP; an rgb16 picture reports 48. This has to happen before the unload.
        const unsigned depth = FreeImage_GetBPP(image);
        FreeImage_Unload(image);
        if (bytes.empty()) continue;  // a combination the writer refuses
        samples.push_back({LowerCase(FreeImage_GetFormatFromFIF(fif)) + "-" +
                               TypeName(type) + "-" + std::to_string(depth) +
                               "." + FirstExtension(fif),
                           fif, std::move(bytes)});
      }
    }
  }
}

// Byte-level writers for the formats the library only reads.

void PutLe16(std::vector<BYTE>& out, unsigned v) {
  // Low byte first: 0x1234 is appended as 34 12. Bits above the sixteenth are dropped by the
  // casts.
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}
void PutLe32(std::vector<BYTE>& out, std::uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}
void PutBe16(std::vector<BYTE>& out, unsigned v) {
  // High byte first: 0x1234 is appended as 12 34.
  out.push_back(static_cast<BYTE>(v >> 8));
  out.push_back(static_cast<BYTE>(v));
}
void PutBe32(std::vector<BYTE>& out, std::uint32_t v) {
  PutBe16(out, v >> 16);
  PutBe16(out, v & 0xFFFF);
}
void PutText(std::vector<BYTE>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}
void PutZeros(std::vector<BYTE>& out, std::size_t count) {
  out.insert(out.end(), count, 0);
}

// ZSoft PCX, run-length encoded, with `planes` planes of 8 bits (1: with a
// 256-entry palette at the end, 3: RGB).
std::vector<BYTE> MakePcx(unsigned planes) {
  // PCX lines have an even length, so 7 pixels take 8 bytes per plane.
  const unsigned lineBytes = (kWidth + 1) & ~1u;
  std::vector<BYTE> out = {0x0A, 5, 1, 8};
  PutLe16(out, 0); PutLe16(out, 0);
  // The window's corners are inclusive, hence 6 and 4 for a 7 x 5 picture.
  PutLe16(out, kWidth - 1); PutLe16(out, kHeight - 1);
  PutLe16(out, 72); PutLe16(out, 72);
  PutZeros(out, 48 + 1);
  out.push_back(static_cast<BYTE>(planes));
  PutLe16(out, lineBytes);
  PutLe16(out, 1);
  // Fills the header up to its fixed 128 bytes; 70 are written by now, so 58 zeros follow.
  PutZeros(out, 128 - out.size());
  for (unsigned y = 0; y < kHeight; ++y) {
    for (unsigned p = 0; p < planes; ++p) {
      for (unsigned x = 0; x < lineBytes; ++x) {
        const BYTE v = PatternByte(x, y, p);
        // A byte with both top bits set is read as a run count, so such a value needs a count in
        // front of it. 0xDE is stored as C1 DE, while 0xB9 stands alone.
        if ((v & 0xC0) == 0xC0) out.push_back(0xC1);  // a run of one
        out.push_back(v);
      }
    }
  }
  if (planes == 1) {
    // The marker and 768 palette bytes must be the last 769 bytes, since readers look for the
    // palette from the end of the file.
    out.push_back(0x0C);
    for (unsigned i = 0; i < 256; ++i) out.insert(out.end(), 3, static_cast<BYTE>(i));
  }
  return out;
}

// Silicon Graphics image, uncompressed, `channels` channels of 8 bits.
std::vector<BYTE> MakeSgi(unsigned channels) {
  std::vector<BYTE> out;
  PutBe16(out, 474);
  out.push_back(0);  // verbatim
  out.push_back(1);  // one byte per channel
  PutBe16(out, channels == 1 ? 2 : 3);
  PutBe16(out, kWidth); PutBe16(out, kHeight); PutBe16(out, channels);
  PutBe32(out, 0); PutBe32(out, 255);
  PutZeros(out, 4 + 80);
  PutBe32(out, 0);
  // Pixel data starts at byte 512, whatever the number of header fields written above.
  PutZeros(out, 512 - out.size());
  // Channels are stored one whole plane after another, not interleaved by pixel, giving 35 bytes
  // per channel.
  for (unsigned c = 0; c < channels; ++c)
    for (unsigned y = 0; y < kHeight; ++y)
      for (unsigned x = 0; x < kWidth; ++x) out.push_back(PatternByte(x, y, c));
  return out;
}

// Sun raster, standard type, 8 bits with a 16-entry RGB colour map or 24
// bits.
std::vector<BYTE> MakeSunRaster(unsigned depth) {
  // Rows are padded to an even length: 7 bytes become 8 at depth 8, and 21 become 22 at depth 24.
  const unsigned lineBytes = ((kWidth * depth / 8) + 1) & ~1u;
  std::vector<BYTE> out;
  PutBe32(out, 0x59A66A95);
  PutBe32(out, kWidth); PutBe32(out, kHeight); PutBe32(out, depth);
  PutBe32(out, lineBytes * kHeight);
  PutBe32(out, 1);
  PutBe32(out, depth == 8 ? 1 : 0);
  PutBe32(out, depth == 8 ? 48 : 0);
  // The map is stored by channel: 16 reds, 16 greens, 16 blues, each running from 0 to 255 in
  // steps of 17. Its 48 bytes must agree with the length field above.
  if (depth == 8)
    for (unsigned c = 0; c < 3; ++c)
      for (unsigned i = 0; i < 16; ++i) out.push_back(static_cast<BYTE>(i * 17));
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned i = 0; i < lineBytes; ++i) out.push_back(PatternByte(i, y, 2));
  return out;
}

// DirectDraw surface: uncompressed 32-bit BGRA, or DXT1 blocks.
std::vector<BYTE> MakeDds(bool dxt1) {
  // Both sides are multiples of 4, so DXT1's 4 x 4 blocks cover the picture exactly. At 8 bytes a
  // block that is 32 bytes of data, against 256 uncompressed.
  const unsigned w = 8, h = 8;
  std::vector<BYTE> out;
  PutText(out, "DDS ");
  PutLe32(out, 124);
  PutLe32(out, 0x1 | 0x2 | 0x4 | 0x1000 | (dxt1 ? 0x80000 : 0x8));
  PutLe32(out, h); PutLe32(out, w);
  PutLe32(out, dxt1 ? (w / 4) * (h / 4) * 8 : w * 4);
  PutLe32(out, 0); PutLe32(out, 0);
  PutZeros(out, 11 * 4);
  PutLe32(out, 32);
  // Both branches must append 28 bytes, which with the size field before them fill the 32-byte
  // pixel format and keep the later fields in place.
  if (dxt1) {
    PutLe32(out, 0x4);
    PutText(out, "DXT1");
    PutZeros(out, 20);
  } else {
    PutLe32(out, 0x40 | 0x1);
    PutLe32(out, 0);
    PutLe32(out, 32);
    PutLe32(out, 0x00FF0000); PutLe32(out, 0x0000FF00);
    PutLe32(out, 0x000000FF); PutLe32(out, 0xFF000000);
  }
  PutLe32(out, 0x1000);
  PutZeros(out, 4 * 4);
  const unsigned dataBytes = dxt1 ? (w / 4) * (h / 4) * 8 : w * h * 4;
  for (unsigned i = 0; i < dataBytes; ++i) out.push_back(PatternByte(i, i / 8, 3));
  return out;
}

// Commodore 64 Koala painting: load address, bitmap, screen and colour
// memory, background colour.
std::vector<BYTE> MakeKoala() {
  std::vector<BYTE> out = {0x00, 0x60};
  // The 10001 bytes are 8000 of bitmap, 1000 of screen memory, 1000 of colour memory and one
  // background colour.
  for (unsigned i = 0; i < 10001; ++i) out.push_back(PatternByte(i, i / 40, 4));
  return out;
}

// Dr. Halo CUT: 8-bit indices, run-length encoded lines.
std::vector<BYTE> MakeCut() {
  std::vector<BYTE> out;
  PutLe16(out, kWidth); PutLe16(out, kHeight); PutLe16(out, 0);
  for (unsigned y = 0; y < kHeight; ++y) {
    // Each line is one literal run: the count 7, seven indices and a closing 0. The length in
    // front is therefore 9. A count must stay below 128, as the high bit marks a repeated value.
    std::vector<BYTE> line = {static_cast<BYTE>(kWidth)};
    for (unsigned x = 0; x < kWidth; ++x) line.push_back(PatternByte(x, y, 5) & 0x7F);
    line.push_back(0);
    PutLe16(out, static_cast<unsigned>(line.size()));
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

// Amiga IFF ILBM, uncompressed, 8 bit planes and a 256-entry colour map.
std::vector<BYTE> MakeIlbm() {
  const unsigned planes = 8;
  // Each plane's row is padded to 16 bits, so 7 pixels take 2 bytes and the body is 5 * 8 * 2 = 80
  // bytes, with the planes interleaved row by row.
  const unsigned rowBytes = ((kWidth + 15) / 16) * 2;
  std::vector<BYTE> body;
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned p = 0; p < planes; ++p)
      for (unsigned i = 0; i < rowBytes; ++i) body.push_back(PatternByte(i, y, p));
  // The content is collected separately because the outer FORM length, which counts from "ILBM"
  // on, is known only once all chunks are in.
  std::vector<BYTE> form;
  PutText(form, "ILBM");
  PutText(form, "BMHD");
  PutBe32(form, 20);
  PutBe16(form, kWidth); PutBe16(form, kHeight);
  PutBe16(form, 0); PutBe16(form, 0);
  form.push_back(planes); form.push_back(0); form.push_back(0); form.push_back(0);
  PutBe16(form, 0);
  form.push_back(10); form.push_back(11);
  PutBe16(form, kWidth); PutBe16(form, kHeight);
  PutText(form, "CMAP");
  PutBe32(form, 768);
  for (unsigned i = 0; i < 256; ++i) form.insert(form.end(), 3, static_cast<BYTE>(i));
  PutText(form, "BODY");
  PutBe32(form, static_cast<std::uint32_t>(body.size()));
  form.insert(form.end(), body.begin(), body.end());
  // IFF chunks are padded to an even length, and the pad byte is not counted in the chunk's own
  // size. At 80 bytes none is added.
  if (body.size() % 2 != 0) form.push_back(0);
  std::vector<BYTE> out;
  PutText(out, "FORM");
  PutBe32(out, static_cast<std::uint32_t>(form.size()));
  out.insert(out.end(), form.begin(), form.end());
  return out;
}

// X11 bitmap (text, 1 bit per pixel).
std::vector<BYTE> MakeXbm() {
  std::vector<BYTE> out;
  // A row of 7 pixels fits in one byte, so five bytes make up the picture.
  PutText(out,
          "#define sample_width 7\n#define sample_height 5\n"
          "static unsigned char sample_bits[] = {\n"
          "   0x41, 0x22, 0x14, 0x22, 0x41 };\n");
  return out;
}

// The CRC that PNG chunks use, computed bit by bit without a table. An empty input gives 0.
std::uint32_t Crc32(const BYTE* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The length counts only the data, while the CRC covers the type and the data. Only the first four
// characters of type are used; empty data gives a 12-byte chunk.
void PutPngChunk(std::vector<BYTE>& out, const char* type,
                 const std::vector<BYTE>& data) {
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<BYTE> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  PutBe32(out, Crc32(typed.data(), typed.size()));
}

// A MNG stream holding one PNG picture (the chunks of `png` after its
// signature).
std::vector<BYTE> MakeMng(const std::vector<BYTE>& png) {
  std::vector<BYTE> out = {0x8A, 'M', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<BYTE> header;
  PutBe32(header, kWidth); PutBe32(header, kHeight);
  PutBe32(header, 1);
  PutBe32(header, 1); PutBe32(header, 1); PutBe32(header, 0);
  PutBe32(header, 1);
  PutPngChunk(out, "MHDR", header);
  // png must hold at least the 8 signature bytes skipped here. Its chunks are copied unchanged,
  // with their CRCs still valid, and its size should match the one in the header.
  out.insert(out.end(), png.begin() + 8, png.end());
  PutPngChunk(out, "MEND", {});
  return out;
}

}  // namespace

// The list starts with the library-written samples, followed by thirteen built here. Names must
// stay distinct, because make_seed_corpus uses them as file names and a repeated one would
// overwrite the earlier file.
std::vector<FormatSample> MakeFormatSamples() {
  std::vector<FormatSample> samples;
  AddWrittenSamples(samples);
  samples.push_back({"pcx-bitmap-8.pcx", FIF_PCX, MakePcx(1)});
  samples.push_back({"pcx-bitmap-24.pcx", FIF_PCX, MakePcx(3)});
  samples.push_back({"sgi-bitmap-8.sgi", FIF_SGI, MakeSgi(1)});
  samples.push_back({"sgi-bitmap-24.sgi", FIF_SGI, MakeSgi(3)});
  samples.push_back({"ras-bitmap-8.ras", FIF_RAS, MakeSunRaster(8)});
  samples.push_back({"ras-bitmap-24.ras", FIF_RAS, MakeSunRaster(24)});
  samples.push_back({"dds-bitmap-32.dds", FIF_DDS, MakeDds(false)});
  samples.push_back({"dds-dxt1.dds", FIF_DDS, MakeDds(true)});
  samples.push_back({"koala.koa", FIF_KOALA, MakeKoala()});
  samples.push_back({"cut-bitmap-8.cut", FIF_CUT, MakeCut()});
  samples.push_back({"iff-bitmap-8.iff", FIF_IFF, MakeIlbm()});
  samples.push_back({"xbm-bitmap-1.xbm", FIF_XBM, MakeXbm()});
  FIBITMAP* picture = MakePicture(FIT_BITMAP, 24);
  const std::vector<BYTE> png = SaveToBytes(picture, FIF_PNG);
  FreeImage_Unload(picture);
  samples.push_back({"mng-bitmap-24.mng", FIF_MNG, MakeMng(png)});
  return samples;
}

// JPEG through libjpeg with the library's settings: the fast integer DCT
// and no fancy upsampling, every row written bottom-up into the bitmap.
// libjpeg-turbo writes blue, green, red itself (the library swaps red and
// blue after the decode; the same samples either way). CMYK and YCCK end as
// 24 bits, each of C, M and Y multiplied by K and divided by 255. Any
// warning or error (the library would print it) sends the file to the
// library.
// jpeglib.h needs size_t and FILE declared before it.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "decode/internal/decoders.h"
#include "decode/internal/row_progress.h"

namespace {

// The file read through pread, a block at a time, so that no more of it
// than one block is held beside the bitmap.
struct JpegSource {
  jpeg_source_mgr manager;
  const InputFile* file;
  std::uint64_t at;
  JOCTET block[1 << 16];
};

void StartSource(j_decompress_ptr) {}

boolean FillSource(j_decompress_ptr info) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  const std::uint64_t left = source->file->size - source->at;
  const std::size_t take =
      left < sizeof source->block ? static_cast<std::size_t>(left)
                                  : sizeof source->block;
  if (take == 0 || !ReadExactly(*source->file, source->at, source->block, take)) {
    // The end of the file before the end of the picture: the library warns
    // (and this decoder gives the file to it there).
    WARNMS(info, JWRN_JPEG_EOF);
    source->block[0] = 0xFF;
    source->block[1] = JPEG_EOI;
    source->manager.next_input_byte = source->block;
    source->manager.bytes_in_buffer = 2;
    return TRUE;
  }
  source->at += take;
  source->manager.next_input_byte = source->block;
  source->manager.bytes_in_buffer = take;
  return TRUE;
}

void SkipSource(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  auto skip = static_cast<std::size_t>(count);
  if (skip <= source->manager.bytes_in_buffer) {
    source->manager.next_input_byte += skip;
    source->manager.bytes_in_buffer -= skip;
    return;
  }
  skip -= source->manager.bytes_in_buffer;
  source->manager.bytes_in_buffer = 0;
  const std::uint64_t left = source->file->size - source->at;
  source->at += skip < left ? skip : left;
}

void EndSource(j_decompress_ptr) {}

struct Failure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void StopOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}

// Warnings (level -1) stop the decode too; trace messages are not shown.
void StopOnWarning(j_common_ptr info, int level) {
  if (level < 0) std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1);
}

// A JPEG decode: libjpeg's state, where it reads from, and the bitmap.
struct JpegDecode {
  InputFile file;
  JpegSource source;
  jpeg_decompress_struct info;
  Failure failure;
  bool created = false;
  bool four = false;  // CMYK or YCCK, made 24-bit here
  FIBITMAP* image = nullptr;
  std::vector<JSAMPLE> cmykRow;
  ~JpegDecode() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// The header, the settings, the start of the decode (for a progressive
// file, every scan) and the bitmap; a libjpeg error or warning returns here
// by longjmp, so this frame owns no C++ objects.
bool ReadJpegHeader(JpegDecode* d) {
  jpeg_decompress_struct* info = &d->info;
  if (setjmp(d->failure.jump)) return false;
  jpeg_create_decompress(info);
  d->created = true;
  JpegSource* source = &d->source;
  source->manager.init_source = StartSource;
  source->manager.fill_input_buffer = FillSource;
  source->manager.skip_input_data = SkipSource;
  source->manager.resync_to_restart = jpeg_resync_to_restart;
  source->manager.term_source = EndSource;
  source->manager.bytes_in_buffer = 0;
  source->manager.next_input_byte = nullptr;
  info->src = &source->manager;
  jpeg_read_header(info, TRUE);
  info->dct_method = JDCT_IFAST;
  info->do_fancy_upsampling = FALSE;
  const bool cmyk = info->jpeg_color_space == JCS_CMYK ||
                    info->jpeg_color_space == JCS_YCCK;
  if (info->num_components == 3 && (info->jpeg_color_space == JCS_YCbCr ||
                                    info->jpeg_color_space == JCS_RGB)) {
    info->out_color_space = JCS_EXT_BGR;
  } else if (info->num_components == 1 &&
             info->jpeg_color_space == JCS_GRAYSCALE) {
    info->out_color_space = JCS_GRAYSCALE;
  } else if (!cmyk || info->num_components != 4) {
    return false;
  }
  jpeg_start_decompress(info);
  d->four = info->output_components == 4 && info->out_color_space == JCS_CMYK;
  if (!d->four && info->output_components != 3 && info->output_components != 1)
    return false;
  const int bpp = d->four ? 24 : 8 * info->output_components;
  d->image = AllocateLikeLibrary(static_cast<int>(info->output_width),
                                 static_cast<int>(info->output_height), bpp);
  if (d->image == nullptr) return false;
  if (info->density_unit == 1) {
    FreeImage_SetDotsPerMeterX(d->image, static_cast<unsigned>(
        static_cast<float>(info->X_density) / 0.0254000 + 0.5));
    FreeImage_SetDotsPerMeterY(d->image, static_cast<unsigned>(
        static_cast<float>(info->Y_density) / 0.0254000 + 0.5));
  } else if (info->density_unit == 2) {
    FreeImage_SetDotsPerMeterX(d->image,
                               static_cast<unsigned>(info->X_density * 100));
    FreeImage_SetDotsPerMeterY(d->image,
                               static_cast<unsigned>(info->Y_density * 100));
  }
  return true;
}

// The rows, top row first, each group made known as it is done; the row
// buffer for CMYK is sized before (no allocation between setjmp and
// longjmp).
bool ReadJpegRows(JpegDecode* d, RowProgress* progress) {
  jpeg_decompress_struct* info = &d->info;
  if (setjmp(d->failure.jump)) return false;
  const unsigned height = info->output_height;
  if (d->four) {
    while (info->output_scanline < height) {
      BYTE* out = FreeImage_GetScanLine(
          d->image, static_cast<int>(height - info->output_scanline - 1));
      JSAMPROW in = d->cmykRow.data();
      jpeg_read_scanlines(info, &in, 1);
      for (unsigned x = 0; x < info->output_width; ++x, in += 4, out += 3) {
        const unsigned k = in[3];
        out[FI_RGBA_RED] = static_cast<BYTE>((k * in[0]) / 255);
        out[FI_RGBA_GREEN] = static_cast<BYTE>((k * in[1]) / 255);
        out[FI_RGBA_BLUE] = static_cast<BYTE>((k * in[2]) / 255);
      }
      progress->RowsDone(info->output_scanline);
    }
  } else {
    // Several rows a call: libjpeg hands out a whole row group at once.
    JSAMPROW rows[16];
    while (info->output_scanline < height) {
      const unsigned first = info->output_scanline;
      const unsigned count = height - first < 16 ? height - first : 16;
      for (unsigned i = 0; i < count; ++i) {
        rows[i] = FreeImage_GetScanLine(
            d->image, static_cast<int>(height - first - i - 1));
      }
      jpeg_read_scanlines(info, rows, count);
      progress->RowsDone(info->output_scanline);
    }
  }
  jpeg_finish_decompress(info);
  return true;
}

}  // namespace

std::unique_ptr<OwnDecode> StartJpeg(const InputFile& file, bool ownThread) {
  unsigned char start[2];
  if (!ReadExactly(file, 0, start, 2) || start[0] != 0xFF || start[1] != 0xD8)
    return nullptr;
  auto d = std::make_unique<JpegDecode>();
  d->file = file;
  d->source.file = &d->file;
  d->source.at = 0;
  d->info.err = jpeg_std_error(&d->failure.manager);
  d->failure.manager.error_exit = StopOnError;
  d->failure.manager.emit_message = StopOnWarning;
  if (!ReadJpegHeader(d.get())) {
    if (d->image != nullptr) UnloadPicture(d->image);
    return nullptr;
  }
  if (d->four) d->cmykRow.resize(std::size_t{d->info.output_width} * 4);
  FIBITMAP* image = d->image;
  const unsigned height = d->info.output_height;
  return DecodeRows(std::move(d), image, height, ownThread, ReadJpegRows);
}

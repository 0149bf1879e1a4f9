#include "turned_tiff.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "bilinear_rotation.h"
#include "ordered_pipeline.h"
#include "progress_line.h"
#include "safe_save.h"
#include "tiff_strips.h"

namespace {

// Raw canvas bytes per band: big enough that a band's per-call costs (a
// scratch libtiff handle, the strip walk's set-up) vanish, small enough that
// the bands in flight stay a few MiB per worker.
constexpr std::size_t kBandBytes = 256 * 1024;

// Bands per worker at least, where the canvas allows, so that the work
// stays spread evenly to the end.
constexpr unsigned kBandsPerWorker = 4;

// The canvas as the file describes it: the engine's palette and the
// source's resolution on a 1 x 1 bitmap of the canvas's depth, described by
// the same code that describes a whole bitmap, with the canvas's size.
bool DescribeCanvas(FIBITMAP* source, const TurnGeometry& turn,
                    TiffPicture& picture) {
  const unsigned bpp = FreeImage_GetBPP(source);
  FIBITMAP* sample = FreeImage_Allocate(1, 1, static_cast<int>(bpp), 0, 0, 0);
  if (sample == nullptr) return false;
  if (bpp == 8) FillCanvasPalette(source, FreeImage_GetPalette(sample));
  FreeImage_SetDotsPerMeterX(sample, FreeImage_GetDotsPerMeterX(source));
  FreeImage_SetDotsPerMeterY(sample, FreeImage_GetDotsPerMeterY(source));
  picture = DescribeBitmap(sample);
  FreeImage_Unload(sample);
  picture.width = turn.canvasWidth;
  picture.height = turn.canvasHeight;
  return true;
}

// Which file rows each band holds: whole strips, bands of equal size but
// the last.
struct BandPlan {
  unsigned rowsPerBand = 0;
  unsigned bandCount = 0;
};

BandPlan PlanBands(const StripLayout& layout, unsigned height,
                   unsigned threads) {
  const std::size_t stripBytes = layout.rowBytes * layout.rowsPerStrip;
  std::uint64_t strips = std::max<std::size_t>(1, kBandBytes / stripBytes);
  const std::uint64_t spread =
      (layout.stripCount + kBandsPerWorker * threads - 1) /
      (kBandsPerWorker * threads);
  strips = std::max<std::uint64_t>(1, std::min(strips, spread));
  BandPlan plan;
  const std::uint64_t rows = strips * layout.rowsPerStrip;
  plan.rowsPerBand = static_cast<unsigned>(std::min<std::uint64_t>(rows, height));
  plan.bandCount = static_cast<unsigned>((static_cast<std::uint64_t>(height) +
                                          plan.rowsPerBand - 1) /
                                         plan.rowsPerBand);
  return plan;
}

// Fills file rows [first, first + count) into `rows`, top-down as the file
// has them: the library's bitmaps are bottom-up, so file row t is canvas
// scanline nh - 1 - t; the engine writes the buffer's last row first by a
// negative pitch. 24-bit samples go to the file as R, G, B.
void FillFileRows(const SourceView& view, const TurnGeometry& turn,
                  unsigned first, unsigned count, std::size_t rowBytes,
                  BYTE* rows) {
  CanvasBand band;
  band.bits = rows + (count - 1) * rowBytes;
  band.pitch = -static_cast<std::ptrdiff_t>(rowBytes);
  band.first = turn.canvasHeight - (first + count);
  band.count = count;
  FillCanvasBand(view, turn, band);
  if (view.bytesPerPixel == 3) {
    BYTE* end = rows + count * rowBytes;
    for (BYTE* px = rows; px < end; px += 3) std::swap(px[0], px[2]);
  }
}

// How one attempt at the file ended.
enum class Attempt {
  kComplete,  // written and checked
  kNoMemory,  // a band, the encoder or libtiff could not have its memory
  kFailed,    // a write, or the check of what was written, failed
};

// Writes the whole file into `fd`, empty: a classic TIFF, as the library
// writes it, unless its strips turn out not to fit below 4 GiB; then the
// file becomes a BigTIFF on the way (`bigTiff` says which it is).
Attempt WriteTiff(int fd, FIBITMAP* source, const TurnGeometry& turn,
                  const TiffPicture& picture, const StripLayout& layout,
                  unsigned threads, const TurnSchedule& schedule,
                  const char* path, bool& bigTiff) {
  TiffStripFile file;
  bigTiff = false;
  if (!file.Open(fd, picture, false))
    return file.WriteFailed() ? Attempt::kFailed : Attempt::kNoMemory;
  const SourceView view = ViewSource(source);
  const BandPlan bands = PlanBands(layout, picture.height, threads);
  std::uint64_t stripBytes = 0;
  ProgressLine progress(path, schedule.showProgress);

  PipelineStages<CompressedStrips, std::vector<BYTE>> stages;
  stages.make = [&](unsigned index, std::vector<BYTE>& rows,
                    CompressedStrips& out) {
    const unsigned first = index * bands.rowsPerBand;
    const unsigned count = std::min(bands.rowsPerBand, picture.height - first);
    try {
      rows.resize(layout.rowBytes * count);
    } catch (const std::bad_alloc&) {
      return false;
    }
    FillFileRows(view, turn, first, count, layout.rowBytes, rows.data());
    // The encoder fails only for want of memory.
    return CompressStrips(picture, layout, rows.data(), count, out);
  };
  stages.consume = [&](unsigned index, const CompressedStrips& strips) {
    stripBytes += strips.bytes.size();
    if (!bigTiff &&
        !FitsClassicTiff(stripBytes, layout.stripCount, schedule.classicLimit)) {
      if (!file.SwitchToBigTiff(picture)) return false;
      bigTiff = true;
    }
    if (!file.AppendStrips(strips)) return false;
    progress.Update(index + 1, bands.bandCount);
    return true;
  };
  // Making a band fails only for want of memory; appending it, also when a
  // write fails, which the file remembers.
  const bool filled = RunOrderedPipeline(bands.bandCount, threads, stages);
  if (!filled || !file.Finish()) {
    return file.WriteFailed() ? Attempt::kFailed : Attempt::kNoMemory;
  }
  std::string why;
  if (!CheckTiffComplete(fd, picture, why)) {
    std::fprintf(stderr, "zelvan: the file written is not complete: %s.\n", why.c_str());
    return Attempt::kFailed;
  }
  return Attempt::kComplete;
}

// The file of the planned `turn` of `source`, written into `fd`.
TurnResult WriteTurn(FIBITMAP* source, const TurnGeometry& turn, int fd,
                     const char* name, const TurnSchedule& schedule) {
  TurnResult result;
  result.canvasWidth = turn.canvasWidth;
  result.canvasHeight = turn.canvasHeight;

  TiffPicture picture;
  StripLayout layout;
  if (!DescribeCanvas(source, turn, picture) ||
      (layout = PlanStrips(picture)).rowsPerStrip == 0) {
    result.outcome = TurnOutcome::kNoMemory;
    return result;
  }

  // Threads need memory of their own (stacks, allocator arenas): when
  // memory runs out with several, the file is written again on this thread
  // alone.
  unsigned threads = schedule.threads;
  for (;;) {
    const Attempt attempt = WriteTiff(fd, source, turn, picture, layout,
                                      threads, schedule, name, result.bigTiff);
    if (attempt == Attempt::kComplete) {
      result.outcome = TurnOutcome::kWritten;
      return result;
    }
    if (attempt != Attempt::kNoMemory || threads == 1 || ftruncate(fd, 0) != 0) {
      result.outcome = attempt == Attempt::kNoMemory ? TurnOutcome::kNoMemory
                                                     : TurnOutcome::kNotWritten;
      return result;
    }
    threads = 1;
  }
}

}  // namespace

TurnResult WriteTurnedTiff(FIBITMAP* source, double degrees, int fd,
                           const char* name, const TurnSchedule& schedule) {
  TurnGeometry turn;
  if (!PlanTurn(source, degrees, turn)) {
    TurnResult none;
    none.outcome = TurnOutcome::kNoPicture;
    return none;
  }
  return WriteTurn(source, turn, fd, name, schedule);
}

TurnResult TurnIntoTiff(FIBITMAP* source, double degrees, const char* path,
                        const TurnSchedule& schedule) {
  // Planned first: no temporary file for an angle that gives no picture.
  TurnGeometry turn;
  if (!PlanTurn(source, degrees, turn)) {
    TurnResult none;
    none.outcome = TurnOutcome::kNoPicture;
    return none;
  }
  TurnResult result;
  const bool saved = SaveAtomically(path, [&](int fd) {
    result = WriteTurn(source, turn, fd, path, schedule);
    return result.outcome == TurnOutcome::kWritten;
  });
  // Written, but the flush, the close or the rename failed.
  if (!saved && result.outcome == TurnOutcome::kWritten)
    result.outcome = TurnOutcome::kNotWritten;
  return result;
}

#include "save/turned_tiff.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "rotate/bilinear_rotation.h"
#include "save/internal/ordered_pipeline.h"
#include "save/internal/progress_line.h"
#include "save/internal/safe_save.h"
#include "save/internal/sample_order.h"

namespace {

// Raw canvas bytes per band: big enough that a band's per-call costs (a
// scratch libtiff handle, the strip walk's set-up) vanish, small enough that
// the bands in flight stay a few MiB per worker.
constexpr std::size_t kBandBytes = 256 * 1024;

// Bands per worker at least, where the canvas allows, so that the work
// stays spread evenly to the end.
constexpr unsigned kBandsPerWorker = 4;

// Which file rows each band holds: whole strips, bands of equal size but
// the last.
struct BandPlan {
  unsigned rowsPerBand = 0;
  unsigned bandCount = 0;
};

// Everything one attempt at the file needs: what is turned and how, the
// file it becomes, and how the work is cut and spread.
struct TiffJob {
  SourceView source;
  TurnGeometry turn;
  BandFiller filler;
  TiffTarget tiff;
  unsigned threads;
  BandPlan bands;
  bool showProgress;
  std::uint64_t classicTiffLimit;
  std::function<bool(unsigned)> waitForRows;  // see SaveOptions
};

// How one attempt at the file ended.
enum class Attempt {
  kComplete,  // written and checked
  kNoSource,  // the source's decode failed
  kNoMemory,  // a band, the encoder or libtiff could not have its memory
  kFailed,    // a write, or the check of what was written, failed
};

struct AttemptResult {
  Attempt attempt = Attempt::kFailed;
  bool bigTiff = false;
  std::string incomplete;  // what the read-back check found wrong
};

// The canvas as the file describes it: the engine's palette and the
// source's resolution on a 1 x 1 bitmap of the canvas's depth, described by
// the same code that describes a whole bitmap, with the canvas's size.
std::optional<TiffPicture> DescribeCanvas(FIBITMAP* source,
                                          const TurnGeometry& turn) {
  const unsigned bpp = FreeImage_GetBPP(source);
  FIBITMAP* sample = FreeImage_Allocate(1, 1, static_cast<int>(bpp), 0, 0, 0);
  if (sample == nullptr) return std::nullopt;
  if (bpp == 8) FillCanvasPalette(source, FreeImage_GetPalette(sample));
  FreeImage_SetDotsPerMeterX(sample, FreeImage_GetDotsPerMeterX(source));
  FreeImage_SetDotsPerMeterY(sample, FreeImage_GetDotsPerMeterY(source));
  TiffPicture picture = DescribeBitmap(sample);
  FreeImage_Unload(sample);
  picture.width = turn.canvasWidth;
  picture.height = turn.canvasHeight;
  return picture;
}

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

// The job on `threads` workers.
void SpreadOver(unsigned threads, TiffJob& job) {
  job.threads = threads;
  job.bands = PlanBands(job.tiff.layout, job.tiff.picture.height, threads);
}

// What a worker keeps from band to band: the band's rows and the encoder's
// tables.
struct BandScratch {
  std::vector<BYTE> rows;
  StripScratch encoder;
};

// File rows [first, first + count) of the job.
struct FileRows {
  unsigned first;
  unsigned count;
};

// Fills `rows` into `buffer`, top-down as the file has them: the library's
// bitmaps are bottom-up, so file row t is canvas scanline nh - 1 - t; the
// engine writes the buffer's last row first by a negative pitch. 24-bit
// samples go to the file as R, G, B.
void FillFileRows(const TiffJob& job, FileRows rows, BYTE* buffer) {
  const std::size_t rowBytes = job.tiff.layout.rowBytes;
  CanvasBand band;
  band.bits = buffer + (rows.count - 1) * rowBytes;
  band.pitch = -static_cast<std::ptrdiff_t>(rowBytes);
  band.first = job.turn.canvasHeight - (rows.first + rows.count);
  band.count = rows.count;
  FillCanvasBand(job.filler, job.source, job.turn, band);
  if (job.source.bytesPerPixel == 3)
    SwapFirstAndThirdSamples(buffer, rows.count * rowBytes);
}

// Writes the whole file into `fd`, empty: a classic TIFF, as the library
// writes it, unless its strips turn out not to fit below 4 GiB; then the
// file becomes a BigTIFF on the way.
AttemptResult WriteTiff(const TiffJob& job, const OpenOutput& output) {
  AttemptResult result;
  TiffStripFile file;
  const auto failure = [&file] {
    return file.WriteFailed() ? Attempt::kFailed : Attempt::kNoMemory;
  };
  if (!file.Open(output.fd, job.tiff, job.classicTiffLimit)) {
    result.attempt = failure();
    return result;
  }
  const StripLayout& layout = job.tiff.layout;
  const unsigned height = job.tiff.picture.height;
  ProgressLine progress(output.name, job.showProgress, *job.tiff.messages);

  std::atomic<bool> sourceFailed{false};
  PipelineStages<CompressedStrips, BandScratch> stages;
  stages.make = [&](unsigned index, BandScratch& scratch, CompressedStrips& out) {
    std::vector<BYTE>& buffer = scratch.rows;
    const unsigned first = index * job.bands.rowsPerBand;
    const FileRows rows{first, std::min(job.bands.rowsPerBand, height - first)};
    if (job.waitForRows &&
        !job.waitForRows(LowestSourceRowOfBand(
            job.turn, job.source.height, job.source.width,
            job.turn.canvasHeight - (rows.first + rows.count), rows.count))) {
      sourceFailed = true;
      return false;
    }
    try {
      buffer.resize(layout.rowBytes * rows.count);
    } catch (const std::bad_alloc&) {
      return false;
    }
    FillFileRows(job, rows, buffer.data());
    // The encoder fails only for want of memory.
    return CompressStrips(job.tiff, RowBlock{buffer.data(), rows.count},
                          scratch.encoder, out);
  };
  stages.consume = [&](unsigned index, const CompressedStrips& strips) {
    if (!file.AppendStrips(strips)) return false;
    progress.Update(index + 1, job.bands.bandCount);
    return true;
  };
  // Making a band fails only for want of memory; appending it, also when a
  // write fails, which the file remembers.
  const bool filled = RunOrderedPipeline(job.bands.bandCount, job.threads, stages);
  result.bigTiff = file.IsBigTiff();
  // The file stands only on a source decoded to its end.
  if (sourceFailed || (filled && job.waitForRows &&
                       !job.waitForRows(kWholeSource))) {
    result.attempt = Attempt::kNoSource;
    return result;
  }
  if (!filled || !file.Finish()) {
    result.attempt = failure();
    return result;
  }
  const TiffCheck check = CheckTiffComplete(output.fd, job.tiff);
  result.attempt = check.complete ? Attempt::kComplete : Attempt::kFailed;
  result.incomplete = check.why;
  return result;
}

// One attempt at the file. On several threads, the attempt runs on a thread
// of its own while this one waits, so that it leaves this thread's heap as
// it found it: the allocator keeps a cache of small freed blocks for each
// thread, and blocks cached here (the pipeline's bookkeeping, libtiff's),
// carved from the end of the heap once the attempt's larger blocks had
// taken the rest, would stay where they lay and split the heap, so that a
// retry on this thread would need more memory than a first attempt on one
// thread. The attempt's thread gives its cache back when it ends, and an
// attempt that runs out of memory waits there for the whole source, so
// that the decode's thread is joined there too.
AttemptResult MakeAttempt(const TiffJob& job, const OpenOutput& output) {
  if (job.threads <= 1) return WriteTiff(job, output);
  struct Run {
    const TiffJob* job;
    const OpenOutput* output;
    AttemptResult result;
  } run{&job, &output, {}};
  run.result.attempt = Attempt::kNoMemory;
  Run* const r = &run;  // captured alone, so that nothing is allocated here
  {
    // Without a thread of its own, memory is too short for several: the
    // attempt counts as one that ran out of it.
    const OwnStackThread thread(kPipelineStackBytes, [r] {
      try {
        r->result = WriteTiff(*r->job, *r->output);
        if (r->result.attempt == Attempt::kNoMemory && r->job->waitForRows &&
            !r->job->waitForRows(kWholeSource))
          r->result.attempt = Attempt::kNoSource;
      } catch (const std::bad_alloc&) {
        r->result.attempt = Attempt::kNoMemory;
      }
    });
  }  // joined
  return run.result;
}

// The planned job written into `output`. Threads need memory of their own
// (stacks, allocator arenas): when memory runs out with several, the file
// is written again on this thread alone. What an attempt on several
// threads says is held until it is known whether it counts: shown when the
// save fails in the end, dropped when the retry succeeds.
SaveResult WriteJob(TiffJob job, const OpenOutput& output) {
  // The C library's allocator, process-wide, from here on: blocks from
  // 128 KiB up get mappings of their own, returned when freed. Below that
  // size a worker's first block (its encoder's tables) would open an
  // arena that outlives the thread and still counts against a memory
  // limit when the save is made again on one thread.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  FileMessages messages;
  job.tiff.messages = &messages;
  SaveResult result;
  result.canvasWidth = job.turn.canvasWidth;
  result.canvasHeight = job.turn.canvasHeight;
  std::size_t retryMark = 0;
  // Starting a thread leaves a block on the starting thread's heap (the C
  // library's table of the new thread's thread-local storage), cached there
  // once the thread is joined. An attempt on several threads starts one
  // from here; a save on one thread starts and joins one that does nothing,
  // so that it begins from the heap a retry on one thread begins from.
  if (job.threads == 1) {
    const OwnStackThread same(kPipelineStackBytes, [] {});
  }
  for (;;) {
    if (job.threads > 1) messages.Hold();
    const AttemptResult attempt = MakeAttempt(job, output);
    result.bigTiff = attempt.bigTiff;
    result.incomplete = attempt.incomplete;
    if (attempt.attempt == Attempt::kComplete) {
      messages.Release(retryMark);
      result.outcome = SaveOutcome::kWritten;
      return result;
    }
    // A retry on one thread has the room one thread has: a source still
    // being decoded is waited for first, and its decode's thread is gone.
    // The attempt's own thread has waited already; this wait, then at
    // once over, is for an attempt whose thread could not be started.
    Attempt ended = attempt.attempt;
    if (ended == Attempt::kNoMemory && job.threads > 1 && job.waitForRows &&
        !job.waitForRows(kWholeSource))
      ended = Attempt::kNoSource;
    if (ended == Attempt::kNoSource) {
      // What this attempt said is dropped with it, and the file is left
      // empty, so that the caller can write the library's picture into it.
      result.outcome = ftruncate(output.fd, 0) == 0 ? SaveOutcome::kNoSource
                                                    : SaveOutcome::kNotWritten;
      return result;
    }
    if (ended != Attempt::kNoMemory || job.threads == 1 ||
        ftruncate(output.fd, 0) != 0) {
      messages.Release();
      result.outcome = ended == Attempt::kNoMemory
                           ? SaveOutcome::kNoMemory
                           : SaveOutcome::kNotWritten;
      return result;
    }
    retryMark = messages.HeldBytes();
    SpreadOver(1, job);
  }
}

// The directory part of `path`: "." for a name alone.
std::string DirectoryOf(const char* path) {
  const std::string text = path;
  const std::size_t slash = text.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : text.substr(0, slash);
}

// The job of turning `source` by `degrees`; none when the angle gives no
// canvas, or with an empty strip layout when libtiff has no memory to plan.
struct PlannedJob {
  bool picture = false;
  bool planned = false;
  TiffJob job = {};
};

PlannedJob PlanJob(FIBITMAP* source, double degrees, const char* name,
                   const SaveOptions& options) {
  PlannedJob plan;
  TiffJob& job = plan.job;
  plan.picture = PlanTurn(source, degrees, job.turn);
  if (!plan.picture) return plan;
  job.source = ViewSource(source);
  job.filler = FastestBandFiller();
  job.showProgress = options.showProgress;
  job.classicTiffLimit = kClassicTiffLimit;
  job.waitForRows = options.waitForRows;
  job.tiff.name = name;
  const std::optional<TiffPicture> picture = DescribeCanvas(source, job.turn);
  if (!picture) return plan;
  job.tiff.picture = *picture;
  job.tiff.layout = PlanStrips(job.tiff.picture, name);
  if (job.tiff.layout.rowsPerStrip == 0) return plan;
  SpreadOver(options.threads, job);
  plan.planned = true;
  return plan;
}

// The result of a save that never began writing.
SaveResult NotBegun(const PlannedJob& plan) {
  SaveResult result;
  result.outcome = plan.picture ? SaveOutcome::kNoMemory : SaveOutcome::kNoPicture;
  if (plan.picture) {
    result.canvasWidth = plan.job.turn.canvasWidth;
    result.canvasHeight = plan.job.turn.canvasHeight;
  }
  return result;
}

}  // namespace

RoomCheck CheckRoomForFile(const TiffTarget& target, int fd) {
  RoomCheck check;
  check.neededBytes = SmallestFileBytes(target);
  rlimit limit = {};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      check.neededBytes > limit.rlim_cur) {
    check.fits = false;
    check.sizeLimit = true;
    check.roomBytes = limit.rlim_cur;
  }
  struct statvfs space = {};
  // A file system that reports no blocks (some network and virtual ones)
  // says nothing about its room. Root may also use the blocks kept back for
  // it.
  if (fstatvfs(fd, &space) == 0 && space.f_blocks > 0) {
    const std::uint64_t blocks = geteuid() == 0 ? space.f_bfree : space.f_bavail;
    const std::uint64_t freeBytes = blocks * space.f_frsize;
    if (check.neededBytes > freeBytes &&
        (check.fits || freeBytes < check.roomBytes)) {
      check.fits = false;
      check.sizeLimit = false;
      check.roomBytes = freeBytes;
    }
  }
  return check;
}

namespace {

// kNoRoom, with the canvas and the room, when the file of `job` cannot fit
// on the file system of `fd`; kWritten when it may.
SaveResult CheckRoomForJob(const TiffJob& job, int fd) {
  SaveResult result;
  result.outcome = SaveOutcome::kWritten;
  result.room = CheckRoomForFile(job.tiff, fd);
  if (!result.room.fits) {
    result.outcome = SaveOutcome::kNoRoom;
    result.canvasWidth = job.turn.canvasWidth;
    result.canvasHeight = job.turn.canvasHeight;
  }
  return result;
}

}  // namespace

SaveResult WriteTurnedTiff(FIBITMAP* source, double degrees,
                           const OpenOutput& output, const SaveOptions& options) {
  const PlannedJob plan = PlanJob(source, degrees, output.name, options);
  if (!plan.planned) return NotBegun(plan);
  if (output.fd < 0) return SaveResult();
  // Before a byte is written: a result that can never fit is not begun.
  const SaveResult room = CheckRoomForJob(plan.job, output.fd);
  if (room.outcome == SaveOutcome::kNoRoom) return room;
  return WriteJob(plan.job, output);
}

SaveResult SaveTurnedTiff(FIBITMAP* source, double degrees, const char* path,
                          const SaveOptions& options, const SaveSeams& seams) {
  // Planned first: no temporary file for an angle that gives no picture.
  PlannedJob plan = PlanJob(source, degrees, path, options);
  if (!plan.planned) return NotBegun(plan);
  plan.job.classicTiffLimit = seams.classicTiffLimit;
  SaveResult result;
  // Before any file is made: a result that can never fit is not begun.
  const int directory =
      open(DirectoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    const SaveResult room = CheckRoomForJob(plan.job, directory);
    close(directory);
    if (room.outcome == SaveOutcome::kNoRoom) return room;
  }
  const bool saved = SaveAtomically(path, [&](int fd) {
    result = WriteJob(plan.job, OpenOutput{fd, path});
    return result.outcome == SaveOutcome::kWritten;
  });
  // Written, but the flush, the close or the rename failed.
  if (!saved && result.outcome == SaveOutcome::kWritten)
    result.outcome = SaveOutcome::kNotWritten;
  return result;
}

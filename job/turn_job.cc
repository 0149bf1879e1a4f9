#include "job/turn_job.h"

#include <FreeImage.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <new>

#include "front/console_text.h"
#include "front/image_io.h"
#include "save/turned_tiff.h"

namespace {

// `bytes` and `room` in the largest unit that still shows `bytes` above
// `room` (bytes rounded up, room down): "13 MiB" and "12 MiB".
void PrintNeedAndRoom(std::uint64_t bytes, std::uint64_t room,
                      const char* between, const char* after) {
  struct Unit {
    std::uint64_t size;
    const char* name;
  };
  const Unit units[] = {{std::uint64_t{1} << 20, "MiB"},
                        {std::uint64_t{1} << 10, "KiB"},
                        {1, "bytes"}};
  for (const Unit& unit : units) {
    const std::uint64_t need = bytes / unit.size + (bytes % unit.size != 0);
    if (need > room / unit.size || unit.size == 1) {
      std::printf("%" PRIu64 " %s%s%" PRIu64 " %s%s", need, unit.name, between,
                  room / unit.size, unit.name, after);
      return;
    }
  }
}

// Says what went wrong with the save into the temporary file, if anything
// did. True when the file holds the complete result.
bool ReportSave(const SaveResult& result, const TurnJob& job) {
  if (!result.incomplete.empty()) {
    std::fprintf(stderr, "zelvan: the file written is not complete: %s.\n",
                 result.incomplete.c_str());
  }
  switch (result.outcome) {
    case SaveOutcome::kWritten:
      return true;
    case SaveOutcome::kNoPicture:
      std::fputs("Angle \"", stdout);
      PutShownOnConsole(job.angleText, stdout);
      std::fputs("\" gives no picture.\n", stdout);
      return false;
    case SaveOutcome::kNoMemory:
      std::printf("Not enough memory to write the %u x %u canvas.\n",
                  result.canvasWidth, result.canvasHeight);
      break;
    case SaveOutcome::kNoRoom:
      std::printf("The %u x %u canvas needs at least ", result.canvasWidth,
                  result.canvasHeight);
      PrintNeedAndRoom(result.room.neededBytes, result.room.roomBytes,
                       result.room.sizeLimit ? ", more than the file size limit of "
                                             : ", more than the ",
                       result.room.sizeLimit ? ".\n" : " free in the current directory.\n");
      break;
    case SaveOutcome::kNotWritten:
      if (job.whyOutputNotMade[0] != '\0')
        std::fprintf(stderr, "%s\n", job.whyOutputNotMade);
      break;
    case SaveOutcome::kNoSource:
      break;
  }
  std::printf("File \"%s\" not written.\n", job.outputName);
  return false;
}

// Turns the accepted picture of `load` and writes it into the temporary
// file, the turn starting on the rows already decoded; says what went
// wrong, if anything did. When the own decode fails on the way, nothing has
// been written or said: the library loads the file, and its picture is
// turned instead. True when the file holds the complete result.
bool TurnAndSave(PictureLoad& load, const TurnJob& job) {
  FIBITMAP* source = load.image();
  SaveOptions options;
  options.threads = job.threads;
  options.showProgress = isatty(STDERR_FILENO) == 1;
  const OpenOutput into{job.outputFd, job.outputName};
  // A complaint about the setting comes after all that the load says, as
  // when the picture was loaded whole: then the decode ends first.
  const bool streamed = job.threadComplaint[0] == '\0';
  SaveResult result;
  if (streamed) {
    options.waitForRows = [&load](unsigned row) { return load.WaitForRows(row); };
    result = WriteTurnedTiff(source, job.angle, into, options);
  }
  // Nothing is said before the decode has ended: had it failed, the
  // library's messages come first.
  FIBITMAP* whole = load.Finish();
  if (!streamed || whole != source || result.outcome == SaveOutcome::kNoSource) {
    if (whole == nullptr) return false;
    if (!IsAcceptedImage(whole)) {
      std::printf("%s\n", "Unsupported color mode.");
      ExplainUnsupportedImage(job.path, whole);
      UnloadPicture(whole);
      return false;
    }
    if (!streamed) std::fprintf(stderr, "%s\n", job.threadComplaint);
    options.waitForRows = nullptr;
    result = WriteTurnedTiff(whole, job.angle, into, options);
  }
  const bool written = ReportSave(result, job);
  UnloadPicture(whole);
  return written;
}

// Ends the worker whose reader loops at the end of the input.
void StopWorker() {
  std::fflush(stdout);
  _exit(kWorkerStopped);
}

void InstallMessageHandlers() {
  FreeImage_SetOutputMessage(ReportLibraryMessage);
  DropTiffTagLookupNoise();
}

void PrepareTurnJob(TurnJob* job) {
  InstallMessageHandlers();
  job->usableBytes = CurrentLoadGuards(job->sharedMemoryRoom).usableBytes;
}

int RunTurnJob(const TurnJob* given) try {
  const TurnJob& job = *given;
  LoadGuards guards;
  guards.usableBytes = job.usableBytes;
  guards.stop = StopWorker;
  // The own decoders use the turn's threads.
  LoadOptions loading;
  loading.threads = job.threads;
  PictureLoad load(job.path, job.inputFd, guards, loading);
  if (load.image() == nullptr) return kWorkerDone;

  // The own decoders give only accepted pictures: one that is not comes
  // from the library, whole.
  if (!IsAcceptedImage(load.image())) {
    std::printf("%s\n", "Unsupported color mode.");
    ExplainUnsupportedImage(job.path, load.image());
    UnloadPicture(load.Finish());
    return kWorkerDone;
  }

  job.report->saveBegun = 1;
  job.report->written = TurnAndSave(load, job) ? 1 : 0;
  return kWorkerDone;
} catch (const std::bad_alloc&) {
  std::printf("Not enough memory.\n");
  std::printf("File \"%s\" not written.\n", given->outputName);
  return kWorkerDone;
}

void ReportInputCannotOpen(const char* path) {
  InstallMessageHandlers();
  ReportCannotOpen(path);
}

}  // namespace

const TurnJobEntries& LinkedTurnJob() {
  static const TurnJobEntries entries = {kTurnJobVersion, PrepareTurnJob,
                                         RunTurnJob, ReportInputCannotOpen};
  return entries;
}

// Time per canvas pixel of the canvas fillers, with a memcpy of the same
// canvas as the floor, for 8- and 24-bit sources of three sizes at 30 and
// 90 degrees; and what a freshly allocated canvas costs before the fill
// ("fresh/allocate": FreeImage_Allocate clears the buffer, which is where
// its pages are first touched), with and without asking for huge pages.
// Those run on one thread. The "threads" benchmarks time the turn alone on
// 1, 2, 4, 8 and all cores: FillCanvasBand over bands of 32 scanlines that
// N threads take from a shared counter, into a canvas allocated once.
// Run by scripts/bench.sh, which prints the tables.
#include <FreeImage.h>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rotate/bilinear_rotation.h"

namespace {

// Canvas scanlines per band in the threads benchmarks.
constexpr unsigned kBandScanlines = 32;

// A source bitmap with random bytes; content does not change the fillers'
// speed (they have no data-dependent branches).
FIBITMAP* MakeSource(unsigned W, unsigned H, unsigned bpp) {
  FIBITMAP* image = FreeImage_Allocate(static_cast<int>(W),
                                       static_cast<int>(H),
                                       static_cast<int>(bpp));
  std::mt19937_64 random(W * 31 + H + bpp);
  BYTE* bits = FreeImage_GetBits(image);
  const std::size_t bytes = std::size_t{FreeImage_GetPitch(image)} * H;
  for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
    const std::uint64_t r = random();
    std::memcpy(bits + i, &r, 8);
  }
  return image;
}

// The whole canvas of `canvas` as one band.
CanvasBand WholeCanvas(FIBITMAP* canvas, unsigned nh) {
  return CanvasBand{FreeImage_GetBits(canvas),
                    static_cast<std::ptrdiff_t>(FreeImage_GetPitch(canvas)), 0,
                    nh};
}

void SetPixelCounter(benchmark::State& state, unsigned nw, unsigned nh) {
  // Seconds per canvas pixel, reported in ns by the script.
  state.counters["px"] = static_cast<double>(nw) * nh;
  state.counters["s_per_px"] = benchmark::Counter(
      static_cast<double>(nw) * nh,
      benchmark::Counter::kIsIterationInvariantRate |
          benchmark::Counter::kInvert);
}

// A canvas of nw x nh pixels with the source's depth, as the engine makes.
FIBITMAP* AllocateCanvas(FIBITMAP* source, unsigned nw, unsigned nh) {
  return FreeImage_Allocate(static_cast<int>(nw), static_cast<int>(nh),
                            static_cast<int>(FreeImage_GetBPP(source)));
}

void FillInto(benchmark::State& state, FIBITMAP* source, double degrees,
              BandFiller filler) {
  TurnGeometry turn;
  PlanTurn(source, degrees, turn);
  const SourceView view = ViewSource(source);
  FIBITMAP* canvas =
      AllocateCanvas(source, turn.canvasWidth, turn.canvasHeight);
  const CanvasBand band = WholeCanvas(canvas, turn.canvasHeight);
  for (auto _ : state) {
    FillCanvasBand(filler, view, turn, band);
    benchmark::ClobberMemory();
  }
  SetPixelCounter(state, turn.canvasWidth, turn.canvasHeight);
  FreeImage_Unload(canvas);
}

// The turn alone on `threads` threads, started for each turn, that take
// bands of kBandScanlines canvas scanlines from a shared counter until none
// is left; the filler this CPU gets, chosen once as the tool does.
void FillWithThreads(benchmark::State& state, FIBITMAP* source,
                     double degrees, unsigned threads) {
  TurnGeometry turn;
  PlanTurn(source, degrees, turn);
  const SourceView view = ViewSource(source);
  const unsigned nh = turn.canvasHeight;
  FIBITMAP* canvas = AllocateCanvas(source, turn.canvasWidth, nh);
  const CanvasBand whole = WholeCanvas(canvas, nh);
  const BandFiller filler = FastestBandFiller();
  std::vector<std::thread> pool;
  for (auto _ : state) {
    std::atomic<unsigned> next(0);
    auto work = [&]() {
      for (unsigned first;
           (first = next.fetch_add(kBandScanlines)) < nh;) {
        const CanvasBand band = {whole.bits + first * whole.pitch, whole.pitch,
                                 first, std::min(kBandScanlines, nh - first)};
        FillCanvasBand(filler, view, turn, band);
      }
    };
    for (unsigned n = 0; n < threads; ++n) pool.emplace_back(work);
    for (std::thread& thread : pool) thread.join();
    pool.clear();
    benchmark::ClobberMemory();
  }
  SetPixelCounter(state, turn.canvasWidth, nh);
  state.counters["threads"] = threads;
  FreeImage_Unload(canvas);
}

// The cores this process may run on (a CPU set or a container limit can
// leave fewer than the machine has), at least 1.
unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The floor: copying a canvas of the same size into another.
void CopyCanvas(benchmark::State& state, FIBITMAP* source, double degrees) {
  unsigned nw = 0;
  unsigned nh = 0;
  ComputeRotatedSize(source, degrees, nw, nh);
  FIBITMAP* from = AllocateCanvas(source, nw, nh);
  FIBITMAP* to = AllocateCanvas(source, nw, nh);
  const std::size_t bytes = std::size_t{FreeImage_GetPitch(to)} * nh;
  for (auto _ : state) {
    std::memcpy(FreeImage_GetBits(to), FreeImage_GetBits(from), bytes);
    benchmark::ClobberMemory();
  }
  SetPixelCounter(state, nw, nh);
  FreeImage_Unload(from);
  FreeImage_Unload(to);
}

// Asks for transparent huge pages on the whole pages inside the canvas's
// pixel buffer. The library has already cleared (and so touched) the buffer
// inside FreeImage_Allocate, so this can only help where the kernel merges
// pages later. With `refault`, first drops those pages, so that the fill
// faults them in again (as zeros, what the library left there), now
// possibly as huge pages.
void AdviseHugePages(FIBITMAP* canvas, unsigned nh, bool refault) {
  const std::uintptr_t page =
      static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin =
      (reinterpret_cast<std::uintptr_t>(FreeImage_GetBits(canvas)) + page -
       1) & ~(page - 1);
  const std::uintptr_t end =
      (reinterpret_cast<std::uintptr_t>(FreeImage_GetBits(canvas)) +
       std::uintptr_t{FreeImage_GetPitch(canvas)} * nh) & ~(page - 1);
  if (end <= begin) return;
  void* start = reinterpret_cast<void*>(begin);
  if (refault) madvise(start, end - begin, MADV_DONTNEED);
  madvise(start, end - begin, MADV_HUGEPAGE);
}

enum CanvasSteps { kAllocateOnly, kAllocateFill, kAllocateAdviseFill,
                   kAllocateRefaultFill };

// A fresh canvas per iteration, as the tool makes one per run.
void FreshCanvas(benchmark::State& state, FIBITMAP* source, double degrees,
                 CanvasSteps steps) {
  TurnGeometry turn;
  PlanTurn(source, degrees, turn);
  const SourceView view = ViewSource(source);
  const unsigned nw = turn.canvasWidth;
  const unsigned nh = turn.canvasHeight;
  for (auto _ : state) {
    FIBITMAP* canvas = AllocateCanvas(source, nw, nh);
    if (steps == kAllocateAdviseFill || steps == kAllocateRefaultFill) {
      AdviseHugePages(canvas, nh, steps == kAllocateRefaultFill);
    }
    if (steps != kAllocateOnly) {
      FillCanvasBand(FastestBandFiller(), view, turn, WholeCanvas(canvas, nh));
    }
    benchmark::ClobberMemory();
    FreeImage_Unload(canvas);
  }
  SetPixelCounter(state, nw, nh);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const unsigned sizes[][2] = {{640, 480}, {4000, 3000}, {12000, 9000}};
  const double angles[] = {30, 90};
  // 1, 2, 4, 8 threads as far as there are cores, and all of them.
  const unsigned cores = UsableCores();
  std::vector<unsigned> threadCounts;
  for (unsigned n : {1u, 2u, 4u, 8u}) {
    if (n < cores) threadCounts.push_back(n);
  }
  threadCounts.push_back(cores);
  std::vector<FIBITMAP*> sources;
  for (const auto& size : sizes) {
    for (unsigned bpp : {8u, 24u}) {
      FIBITMAP* source = MakeSource(size[0], size[1], bpp);
      sources.push_back(source);
      for (double degrees : angles) {
        const std::string tail = "/" + std::to_string(bpp) + "bit/" +
                                 std::to_string(static_cast<int>(degrees)) +
                                 "deg/" + std::to_string(size[0]) + "x" +
                                 std::to_string(size[1]);
        benchmark::RegisterBenchmark(("fill/reference" + tail).c_str(),
                                     FillInto, source, degrees,
                                     BandFiller::kReference)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("fill/portable" + tail).c_str(),
                                     FillInto, source, degrees,
                                     BandFiller::kPortable)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        if (BandFillerRuns(BandFiller::kAvx2)) {
          benchmark::RegisterBenchmark(("fill/avx2" + tail).c_str(), FillInto,
                                       source, degrees, BandFiller::kAvx2)
              ->Unit(benchmark::kMillisecond)->UseRealTime();
        }
        benchmark::RegisterBenchmark(("fill/memcpy" + tail).c_str(),
                                     CopyCanvas, source, degrees)
            ->Unit(benchmark::kMillisecond)->UseRealTime();
        if (size[0] == 4000) {
          for (unsigned threads : threadCounts) {
            benchmark::RegisterBenchmark(
                ("threads/" + std::to_string(threads) + tail).c_str(),
                FillWithThreads, source, degrees, threads)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
          }
        }
        if (size[0] == 4000 && bpp == 24) {
          const struct {
            const char* name;
            CanvasSteps steps;
          } fresh[] = {{"allocate", kAllocateOnly},
                       {"allocate+fill", kAllocateFill},
                       {"allocate+hugepage+fill", kAllocateAdviseFill},
                       {"allocate+drop+hugepage+fill", kAllocateRefaultFill}};
          for (const auto& f : fresh) {
            benchmark::RegisterBenchmark(
                (std::string("fresh/") + f.name + tail).c_str(), FreshCanvas,
                source, degrees, f.steps)
                ->Unit(benchmark::kMillisecond)->UseRealTime();
          }
        }
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (FIBITMAP* source : sources) FreeImage_Unload(source);
  return 0;
}

// The one place that knows every band filler: which of them this build and
// this CPU run, and the call that runs the one chosen.
#include "rotate/bilinear_rotation.h"
#include "rotate/internal/interior_avx2.h"
#include "rotate/internal/reference_fill.h"
#include "rotate/internal/strip_walk.h"

namespace {

constexpr VectorInterior kPlainInterior = {nullptr, 0};

}  // namespace

bool BandFillerRuns(BandFiller filler) {
  switch (filler) {
    case BandFiller::kReference:
    case BandFiller::kPortable:
      return true;
    case BandFiller::kAvx2:
#if ZELVAN_HAVE_AVX2_FILLER
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

BandFiller FastestBandFiller() {
  return BandFillerRuns(BandFiller::kAvx2) ? BandFiller::kAvx2
                                           : BandFiller::kPortable;
}

void FillCanvasBand(BandFiller filler, const SourceView& source,
                    const TurnGeometry& turn, const CanvasBand& band) {
  switch (filler) {
    case BandFiller::kReference:
      FillBandReference(source, turn, band);
      return;
    case BandFiller::kAvx2:
#if ZELVAN_HAVE_AVX2_FILLER
      FillBandInStrips(source, turn, band,
                       VectorInterior{FillInteriorAvx2, kAvx2LoadBytes});
      return;
#else
      // Not in this build (BandFillerRuns says so): the walk in plain C++
      // gives the same bytes.
      break;
#endif
    case BandFiller::kPortable:
      break;
  }
  FillBandInStrips(source, turn, band, kPlainInterior);
}

#include "rotate/internal/reference_fill.h"

#include "rotate/internal/pixel_rule.h"

namespace {

// Fills the canvas scanline at `out` one pixel at a time, x stepping by
// exact additions of 1.0 from x0.
void FillScanline(const SourceView& source, const TurnGeometry& turn,
                  const ScanlineTerms& line, BYTE* out) {
  // Local copies: the byte stores may alias anything reached through a
  // reference, which would make the compiler reload every field per pixel.
  const SourceView view = source;
  const TurnGeometry geometry = turn;
  const unsigned B = view.bytesPerPixel;
  double x = geometry.x0;
  for (unsigned j = 0; j < geometry.canvasWidth; ++j, x += 1.0) {
    FillPixelByRule(view, geometry, line, x,
                    out + static_cast<std::size_t>(j) * B);
  }
}

}  // namespace

void FillBandReference(const SourceView& source, const TurnGeometry& turn,
                       const CanvasBand& band) {
  for (unsigned k = 0; k < band.count; ++k) {
    FillScanline(source, turn, TermsOfScanline(turn, band.first + k),
                 BandRow(band, k));
  }
}

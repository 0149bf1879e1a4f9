// libtiff's process-wide error handler, less one known noise.
#ifndef ZELVAN_APP_TIFF_NOISE_H_
#define ZELVAN_APP_TIFF_NOISE_H_

// Reading any TIFF, the image library asks libtiff about tags that this
// libtiff does not register, and libtiff answers each question with an
// "Internal error, unknown tag 0x..." line from TIFFFieldWithTag on
// standard error: dozens per file, all harmless. Installs a handler that
// drops exactly those lines and passes every other error to the handler
// that was in place (libtiff's own, which prints it). Call once, first.
void DropTiffTagLookupNoise();

#endif  // ZELVAN_APP_TIFF_NOISE_H_

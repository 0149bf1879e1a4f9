// Decoders of the tool's own for the formats most pictures come in (BMP,
// the raw PNM family, PNG, JPEG, TIFF). Each gives exactly the bitmap the
// image library's load with flags 0 gives (pixels and row padding, palette,
// colour type, size, dots per metre), faster; each takes only the files it
// reproduces exactly and on which the library would say nothing, and leaves
// every other file to the library.
#ifndef ZELVAN_DECODE_OWN_DECODE_H_
#define ZELVAN_DECODE_OWN_DECODE_H_

#include <FreeImage.h>

// Decodes the regular file open as `fd`, whose content the library
// identifies as `fif`, on up to `threads` threads. Reads it with pread
// only: the descriptor's offset is left where it was, and no file is opened
// by name. Returns the bitmap, owned by the caller, or nullptr when the
// library must load the file instead; then nothing has been printed.
FIBITMAP* DecodeOwn(FREE_IMAGE_FORMAT fif, int fd, unsigned threads);

#endif  // ZELVAN_DECODE_OWN_DECODE_H_

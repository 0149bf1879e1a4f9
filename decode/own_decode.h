// Decoders of the tool's own for the formats most pictures come in (BMP,
// the raw PNM family, PNG, JPEG, TIFF). Each gives exactly the bitmap the
// image library's load with flags 0 gives (pixels and row padding, palette,
// colour type, size, dots per metre), faster; each takes only the files it
// reproduces exactly and on which the library would say nothing, and leaves
// every other file to the library.
#ifndef ZELVAN_DECODE_OWN_DECODE_H_
#define ZELVAN_DECODE_OWN_DECODE_H_

#include <FreeImage.h>

#include <memory>

// Frees a loaded picture (nullptr is ignored): one from the library, or
// one from the own decoders, whose rows may lie in a pixel block of their
// own that FreeImage_Unload alone would leave behind. Every picture a load
// returns (DecodeOwn, OwnDecode, LoadAnyImage, PictureLoad) is freed with
// this; bitmaps the library allocates otherwise may be too (it reads the 64
// bytes before a bitmap's rows, which in those are the library's header;
// not for a bitmap that wraps rows of another owner's).
void UnloadPicture(FIBITMAP* image);

// Decodes the regular file open as `fd`, whose content the library
// identifies as `fif`, on up to `threads` threads. Reads it with pread
// only: the descriptor's offset is left where it was, and no file is opened
// by name. Returns the bitmap, owned by the caller (UnloadPicture), or
// nullptr when the library must load the file instead; then nothing has
// been printed.
FIBITMAP* DecodeOwn(FREE_IMAGE_FORMAT fif, int fd, unsigned threads);

// Whether a file the library identifies as `fif` is one the own decoders
// may take (they still leave it to the library when it is not one they
// reproduce exactly).
bool OwnDecoderFormat(FREE_IMAGE_FORMAT fif);

class RowProgress;
class OwnStackThread;

// A decode that goes on after its bitmap exists: PNG (not interlaced) and
// JPEG rows are decoded top row first on a thread of its own while the
// turn reads the rows that are there; the other formats are decoded whole
// before it is returned.
class OwnDecode {
 public:
  // What the decoders make one of: the bitmap, and for a decode that goes
  // on, its progress and its thread.
  OwnDecode(FIBITMAP* image, std::unique_ptr<RowProgress> progress,
            std::unique_ptr<OwnStackThread> thread);
  OwnDecode(const OwnDecode&) = delete;
  OwnDecode& operator=(const OwnDecode&) = delete;
  // Waits for the decode's thread; the bitmap stays the caller's.
  ~OwnDecode();

  // The bitmap, its header, palette and resolution set, its rows filled
  // as the decode goes; the caller unloads it (UnloadPicture), after
  // Finish.
  FIBITMAP* image() const { return image_; }
  // Returns once bitmap rows [lowestRow, height) are decoded (for
  // lowestRow >= height, once the whole decode has ended and its thread,
  // stack and all, is gone; such waits come from one thread at a time);
  // false if the decode failed, and then the library must load the file
  // after all.
  bool WaitForRows(unsigned lowestRow);
  // Waits for the end; true if the whole picture was decoded.
  bool Finish();

 private:
  FIBITMAP* image_;
  std::unique_ptr<RowProgress> progress_;
  std::unique_ptr<OwnStackThread> thread_;
};

// Starts decoding the file open as `fd` (as DecodeOwn), or returns nullptr,
// having printed nothing, when the own decoder does not take it.
std::unique_ptr<OwnDecode> StartOwnDecode(FREE_IMAGE_FORMAT fif, int fd,
                                          unsigned threads);

#endif  // ZELVAN_DECODE_OWN_DECODE_H_

// The tags of a picture on a libtiff handle, as the image library's TIFF
// writer sets them.
#ifndef ZELVAN_TIFF_INTERNAL_PICTURE_TAGS_H_
#define ZELVAN_TIFF_INTERNAL_PICTURE_TAGS_H_

#include "tiff/strip_file.h"

// The rows a handle holds: the picture's height in the file, or a band's
// rows when only compressing; rowsPerStrip 0 asks for libtiff's default.
struct HandleRows {
  unsigned rows;
  unsigned rowsPerStrip;
};

// Sets every tag the library's writer sets for a standard bitmap of 8 or 24
// bits. False when libtiff refuses one (no memory).
bool SetPictureTags(TIFF* tiff, const TiffPicture& picture, HandleRows rows);

#endif  // ZELVAN_TIFF_INTERNAL_PICTURE_TAGS_H_

// zlib streams made by zlib itself, for tests that feed hand-made deflate
// data to a decoder.
#ifndef ZELVAN_TESTS_ZLIB_STREAM_H_
#define ZELVAN_TESTS_ZLIB_STREAM_H_

#include <zlib.h>

#include <string>

// The zlib stream (header and trailer included) of `data`, made at `level`
// with `windowBits` and `strategy`, and with `dictionary` preset when it is
// not empty (its flag and identifier then taken out, so that the stream
// reaches back before its start).
inline std::string ZlibStream(const std::string& data, int level, int windowBits,
                              int strategy, const std::string& dictionary = "") {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, strategy);
  if (!dictionary.empty())
    deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                         uInt(dictionary.size()));
  std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (!dictionary.empty()) {
    out.erase(2, 4);
    out[0] = 0x78;
    out[1] = static_cast<char>(0x9C);
  }
  return out;
}

#endif  // ZELVAN_TESTS_ZLIB_STREAM_H_

#include "front/console_text.h"

#include <unistd.h>

#include <cstddef>

namespace {

// Length of the valid UTF-8 sequence at `s` (2 to 4 bytes), or 0 when the
// byte there does not start one: no overlong forms, no surrogates, nothing
// past U+10FFFF, every continuation byte present.
std::size_t Utf8SequenceLength(const unsigned char* s) {
  const unsigned char lead = s[0];
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  if (s[1] < low || s[1] > high) return 0;  // also stops at the terminator
  for (std::size_t i = 2; i < length; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return length;
}

// Calls emit(pointer, length) for each run of the shown text, in order.
template <typename Emit>
void ForEachShownPiece(const char* text, Emit emit) {
  if (text == nullptr) return;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  if (isatty(STDOUT_FILENO) != 1) {
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    emit(text, n);
    return;
  }
  const unsigned char* kept = s;  // start of the run not yet emitted
  auto flush = [&](const unsigned char* end) {
    if (end > kept)
      emit(reinterpret_cast<const char*>(kept), static_cast<std::size_t>(end - kept));
  };
  while (*s != 0) {
    const std::size_t sequence = *s >= 0x80 ? Utf8SequenceLength(s) : 0;
    std::size_t replaced = 0;  // bytes shown as one '?'
    if (*s < 0x20 || *s == 0x7F || (*s >= 0x80 && *s <= 0x9F && sequence == 0)) {
      replaced = 1;
    } else if (sequence == 2 && s[0] == 0xC2 && s[1] <= 0x9F) {
      replaced = 2;  // U+0080-U+009F
    }
    if (replaced != 0) {
      flush(s);
      emit("?", 1);
      s += replaced;
      kept = s;
    } else {
      s += sequence != 0 ? sequence : 1;
    }
  }
  flush(s);
}

}  // namespace

std::string ShownOnConsole(const char* text) {
  std::string shown;
  ForEachShownPiece(text, [&shown](const char* piece, std::size_t length) {
    shown.append(piece, length);
  });
  return shown;
}

void PutShownOnConsole(const char* text, std::FILE* stream) {
  ForEachShownPiece(text, [stream](const char* piece, std::size_t length) {
    std::fwrite(piece, 1, length, stream);
  });
}

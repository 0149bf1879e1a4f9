#include "app/angle_text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool IsBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' ||
         ch == '\r';
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

const char* SkipDigits(const char* p) {
  while (IsDigit(*p)) ++p;
  return p;
}

// A number of this many bytes or fewer is copied into a buffer on the stack.
constexpr std::size_t kShortNumber = 512;

}  // namespace

double ParseAngleText(const char* text) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  const char* const start = p;

  // Find exactly the part that fits the grammar.
  if (*p == '+' || *p == '-') ++p;
  const char* const digits = p;
  p = SkipDigits(p);
  bool hasDigits = p > digits;
  if (*p == '.' && (hasDigits || IsDigit(p[1]))) {
    const char* const fraction = ++p;
    p = SkipDigits(p);
    hasDigits = hasDigits || p > fraction;
  }
  if (!hasDigits) return 0.0;
  const char* const mantissaEnd = p;
  const char* end = p;  // one past the number, exponent included
  if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (IsDigit(*q)) end = SkipDigits(q);
  }

  // strtod reads the same decimal grammar in the "C" locale (the tool never
  // leaves it), and stops where this one does, except that it would read
  // "0x..." as hexadecimal and does not know 'd'/'D' exponents. The
  // grammar reads "0x..." as a zero: its sign is all that is left.
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    return *start == '-' ? -0.0 : 0.0;
  if (end == mantissaEnd || *mantissaEnd == 'e' || *mantissaEnd == 'E')
    return std::strtod(start, nullptr);

  // A 'd'/'D' exponent: strtod reads a copy with 'e' in its place, on the
  // stack when it is short.
  const std::size_t length = static_cast<std::size_t>(end - start);
  const std::size_t letter = static_cast<std::size_t>(mantissaEnd - start);
  if (length <= kShortNumber) {
    char copy[kShortNumber + 1];
    std::memcpy(copy, start, length);
    copy[letter] = 'e';
    copy[length] = '\0';
    return std::strtod(copy, nullptr);
  }
  std::string copy(start, length);
  copy[letter] = 'e';
  return std::strtod(copy.c_str(), nullptr);
}

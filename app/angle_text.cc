#include "angle_text.h"

#include <cstdlib>
#include <string>

namespace {

bool IsBlank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' ||
         ch == '\r';
}

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Appends the run of digits at `p` to `out` and returns the first non-digit.
const char* CopyDigits(const char* p, std::string& out) {
  while (IsDigit(*p)) out += *p++;
  return p;
}

}  // namespace

double ParseAngleText(const char* text) {
  const char* p = text;
  while (IsBlank(*p)) ++p;

  // Copy exactly the part that fits the grammar, with 'd'/'D' spelled 'e',
  // and let strtod round it. strtod then sees nothing it could read as
  // hexadecimal, inf or nan, and a locale's decimal comma never applies
  // because the tool never leaves the "C" locale.
  std::string number;
  if (*p == '+' || *p == '-') number += *p++;
  const std::size_t signLength = number.size();
  p = CopyDigits(p, number);
  bool hasDigits = number.size() > signLength;
  if (*p == '.' && (hasDigits || IsDigit(p[1]))) {
    number += *p++;
    const std::size_t before = number.size();
    p = CopyDigits(p, number);
    hasDigits = hasDigits || number.size() > before;
  }
  if (!hasDigits) return 0.0;

  if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
    const char* q = p + 1;
    std::string exponent = "e";
    if (*q == '+' || *q == '-') exponent += *q++;
    if (IsDigit(*q)) {
      CopyDigits(q, exponent);
      number += exponent;
    }
  }
  return std::strtod(number.c_str(), nullptr);
}

// Fuzzes the angle-text reader against a separate statement of its
// grammar: a table-driven recogniser finds the longest prefix that is a
// number, strtod reads that prefix with d/D spelled e, and the two results
// must agree bit for bit. Where the text uses nothing beyond what the C
// library's own atof reads the same way, atof must agree too.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/angle_text.h"

namespace {

// States of the recogniser; the accepting ones end a number.
enum State { kStart, kSign, kWhole, kPoint, kLonePoint, kFraction,
             kMark, kMarkSign, kExponent, kDead, kStateCount };
enum CharClass { kDigit, kPlusMinus, kDot, kExponentLetter, kOther, kClassCount };

constexpr State kNext[kStateCount][kClassCount] = {
    //            digit      +/-        .          e E d D    other
    /* Start   */ {kWhole,    kSign,     kLonePoint, kDead,    kDead},
    /* Sign    */ {kWhole,    kDead,     kLonePoint, kDead,    kDead},
    /* Whole   */ {kWhole,    kDead,     kPoint,     kMark,    kDead},
    /* Point   */ {kFraction, kDead,     kDead,      kMark,    kDead},
    /* LonePt  */ {kFraction, kDead,     kDead,      kDead,    kDead},
    /* Frac    */ {kFraction, kDead,     kDead,      kMark,    kDead},
    /* Mark    */ {kExponent, kMarkSign, kDead,      kDead,    kDead},
    /* MarkSgn */ {kExponent, kDead,     kDead,      kDead,    kDead},
    /* Exp     */ {kExponent, kDead,     kDead,      kDead,    kDead},
    /* Dead    */ {kDead,     kDead,     kDead,      kDead,    kDead},
};

bool Accepting(State s) {
  return s == kWhole || s == kPoint || s == kFraction || s == kExponent;
}

CharClass Classify(char ch) {
  if (ch >= '0' && ch <= '9') return kDigit;
  if (ch == '+' || ch == '-') return kPlusMinus;
  if (ch == '.') return kDot;
  if (ch == 'e' || ch == 'E' || ch == 'd' || ch == 'D') return kExponentLetter;
  return kOther;
}

double ReferenceValue(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
  if (start == std::string::npos) return 0.0;
  State state = kStart;
  std::size_t end = start;  // one past the longest accepted prefix
  for (std::size_t i = start; i < text.size() && state != kDead; ++i) {
    state = kNext[state][Classify(text[i])];
    if (Accepting(state)) end = i + 1;
  }
  if (end == start) return 0.0;
  std::string number = text.substr(start, end - start);
  for (char& ch : number)
    if (ch == 'd' || ch == 'D') ch = 'e';
  return std::strtod(number.c_str(), nullptr);
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The argument is a C string: it ends at the first NUL.
  const std::string text(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size));
  const double value = ParseAngleText(text.c_str());
  if (std::isnan(value)) std::abort();
  if (!SameBits(value, ReferenceValue(text))) std::abort();
  // glibc's atof also reads hexadecimal, inf, nan and not d/D exponents;
  // without any of those letters it must read exactly the same.
  if (text.find_first_of("xXiInNpPdD") == std::string::npos &&
      !SameBits(value, std::atof(text.c_str())))
    std::abort();
  return 0;
}

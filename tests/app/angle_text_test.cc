// The angle argument's grammar: decimal text in the "C" locale, with d/D
// exponents, and no hexadecimal, inf or nan.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "app/angle_text.h"

// Every allocation of this test program goes through here, so that a test
// can tell whether a call allocated.
std::atomic<long> allocationCount{0};

void* operator new(std::size_t size) {
  ++allocationCount;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
// Not inlined: GCC, seeing free() inlined into a caller of the (not inlined)
// operator new, warns of a mismatch (-Wmismatched-new-delete) that is not
// there, since both sides are replaced together.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

struct AngleCase {
  std::string text;
  double value;
};

bool SameDouble(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(ParseAngleText, ReadsTheLongestDecimalPrefix) {
  const double inf = std::numeric_limits<double>::infinity();
  const AngleCase cases[] = {
      {"30", 30.0},        {"-30", -30.0},     {"+30", 30.0},
      {" \t\n\v\f\r-30", -30.0},               {"12.75", 12.75},
      {".5", 0.5},         {"-.5", -0.5},      {"5.", 5.0},
      {"5.e1", 50.0},      {"00012", 12.0},    {"-0", -0.0},
      // Exponents: e, E, d and D, with optional sign.
      {"1e1", 10.0},       {"1E1", 10.0},      {"1d1", 10.0},
      {"1D1", 10.0},       {"1e+1", 10.0},     {"1d-1", 0.1},
      {"2.5D2", 250.0},
      // Reading stops at the first character that does not fit.
      {"30x", 30.0},       {"30e", 30.0},      {"30e+", 30.0},
      {"30d-x", 30.0},     {"30+5", 30.0},     {"2,5", 2.0},
      {"1e1e1", 10.0},     {"1_000", 1.0},     {"7 8", 7.0},
      {"1.2.3", 1.2},
      // Not numbers: +0.0.
      {"", 0.0},           {"abc", 0.0},       {"-", 0.0},
      {"+", 0.0},          {"- 5", 0.0},       {".", 0.0},
      {"-.", 0.0},         {".e5", 0.0},       {"e5", 0.0},
      {"0x10", 0.0},       {"0X1p3", 0.0},     {"inf", 0.0},
      {"-inf", 0.0},       {"infinity", 0.0},  {"nan", 0.0},
      {"NAN(1)", 0.0},     {"\xc2\xa0" "5", 0.0},  // no-break space
      {"\xd9\xa3", 0.0},   // an Arabic-Indic digit
      // Range: overflow to a signed infinity, underflow to denormal or zero.
      {"1e400", inf},      {"-1e400", -inf},   {"1d400", inf},
      {"1e99999999999999999999", inf},         {"1e-400", 0.0},
      {"-1e-400", -0.0},   {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1e-310", 1e-310},
      {"1" + std::string(400, '0'), inf},
      {"0." + std::string(1000, '0') + "1", 0.0},
      {std::string(100000, ' ') + "45", 45.0},
      // Long texts of every kind read as the short ones do.
      {"3" + std::string(130000, '0') + "e-130000", 3.0},
      {"3" + std::string(130000, '0') + "d-130000", 3.0},
      {"3" + std::string(505, '0') + "d-505", 3.0},
      {"-3" + std::string(505, '0') + "D-505", -3.0},
      {"2" + std::string(510, '0') + "d-510", 2.0},
      {"25" + std::string(130000, '0') + "x", inf},
      // A zero then x: the grammar's zero, with its sign.
      {"-0x10", -0.0},     {"+0X1p3", 0.0},    {"00x5", 0.0},
      {"-0.x", -0.0},      {" -0x", -0.0},
  };
  for (const AngleCase& t : cases) {
    const double value = ParseAngleText(t.text.c_str());
    EXPECT_TRUE(SameDouble(value, t.value))
        << "text \"" << t.text.substr(0, 40) << "\" gave " << value
        << ", expected " << t.value;
  }
}

TEST(ParseAngleText, ReadsWithoutAllocatingExceptLongDExponents) {
  // Up to the longest argument the kernel allows: nothing is copied,
  // except a number with a d/D exponent longer than a small stack buffer.
  const std::string zeros(131000, '0');
  const std::string texts[] = {
      "30", "-1.5e3", "1d1", "2.5D-2", std::string(131000, ' ') + "45",
      "1" + zeros, "0." + zeros + "1e5", "3" + zeros + "e-131000",
      "3" + std::string(500, '0') + "d-500", "0x" + zeros, "abc" + zeros};
  for (const std::string& text : texts) {
    const long before = allocationCount;
    ParseAngleText(text.c_str());
    EXPECT_EQ(allocationCount - before, 0) << text.substr(0, 40) << " (" << text.size() << ")";
  }
}

}  // namespace

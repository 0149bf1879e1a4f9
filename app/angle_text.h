// Reading the angle argument as decimal text.
#ifndef ZELVAN_APP_ANGLE_TEXT_H_
#define ZELVAN_APP_ANGLE_TEXT_H_

// Reads the longest prefix of `text` that is a decimal number, in the "C"
// locale and independent of the platform's atof extensions:
//   [white space] [+|-] digits [. [digits]] | . digits   [(e|E|d|D) [+|-] digits]
// Text that does not start with a number gives +0.0; hexadecimal, "inf" and
// "nan" are not numbers here. Overflow gives a signed infinity, underflow a
// denormal or zero; the result is never NaN.
double ParseAngleText(const char* text);

#endif  // ZELVAN_APP_ANGLE_TEXT_H_

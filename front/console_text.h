// Text that the tool prints on standard output on behalf of someone else (a
// file name from the command line, a message of the image library) made
// safe for a terminal: a crafted name must not be able to retitle, recolour
// or reprogram the terminal it is shown on.
#ifndef ZELVAN_FRONT_CONSOLE_TEXT_H_
#define ZELVAN_FRONT_CONSOLE_TEXT_H_

#include <cstdio>
#include <string>

// When standard output is a terminal (isatty(1)), `text` with every control
// character shown as '?', as ls does:
//   - each byte 0x00-0x1F and 0x7F (C0 controls and DEL, newline and tab
//     included) becomes one '?';
//   - each byte 0x80-0x9F that is not part of a valid UTF-8 sequence (a
//     terminal in an 8-bit mode reads it as a C1 control such as CSI)
//     becomes one '?';
//   - each valid UTF-8 sequence for U+0080-U+009F (the C1 controls, which a
//     UTF-8 terminal also obeys) becomes one '?'.
// Every other byte, valid UTF-8 or not, is kept, so names in any encoding
// stay readable. When standard output is not a terminal, `text` is returned
// unchanged, byte for byte. A null `text` gives "".
std::string ShownOnConsole(const char* text);

// Writes ShownOnConsole(text) to `stream` without allocating anything, so
// that it can be used inside the library's message callback and when memory
// has run out. Whether `stream` is a terminal is asked of standard output,
// as for ShownOnConsole.
void PutShownOnConsole(const char* text, std::FILE* stream);

#endif  // ZELVAN_FRONT_CONSOLE_TEXT_H_

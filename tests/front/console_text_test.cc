// Names and library messages made safe for a terminal.
#include "front/console_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(ConsoleText, ControlCharactersBecomeQuestionMarksOnlyOnATerminal) {
  struct TextCase {
    std::string text;
    std::string onTerminal;
  };
  const TextCase cases[] = {
      {"plain name.png", "plain name.png"},
      {"", ""},
      {"new\nline\ttab\rcr", "new?line?tab?cr"},
      {"\x1b]0;title\x07", "?]0;title?"},
      {std::string("\x01\x1f\x7f", 3), "???"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82"},
      // C1 controls: lone bytes, and U+0080-U+009F in UTF-8, one '?' each.
      {"a\x9b" "6n\x80\x9f", "a?6n??"},
      {"a\xc2\x9b" "6n\xc2\x80\xc2\x9f", "a?6n??"},
      {"\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},  // U+00A0, U+00BF: not controls
      // Invalid UTF-8 that is not a C1 byte is kept as it is.
      {"\xe9t\xe9\xff\xfe", "\xe9t\xe9\xff\xfe"},
      {"\xc2", "\xc2"},
      // A lead byte whose continuation is a C1 byte: both are lone bytes.
      {"\xe2\x82", "\xe2?"},
      {"\xc0\x9b", "\xc0?"},          // overlong
      {"\xed\xa0\x80", "\xed\xa0?"},  // a surrogate: not UTF-8
      {"\xf4\x90\x80\x80", "\xf4???"},  // past U+10FFFF
  };
  int primary = -1, secondary = -1;
  ASSERT_EQ(openpty(&primary, &secondary, nullptr, nullptr, nullptr), 0);
  const std::string file = std::filesystem::temp_directory_path() / "zelvan-console-text";
  for (const bool terminal : {true, false}) {
    // What both functions give with standard output on the terminal or on
    // a file; checked once standard output is back, where gtest writes.
    std::vector<std::string> shown, put;
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int target = terminal ? dup(secondary) : open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(target, STDOUT_FILENO);
    close(target);
    for (const TextCase& t : cases) {
      shown.push_back(ShownOnConsole(t.text.c_str()));
      std::FILE* stream = std::tmpfile();
      PutShownOnConsole(t.text.c_str(), stream);
      std::rewind(stream);
      put.emplace_back();
      for (int ch; (ch = std::fgetc(stream)) != EOF;) put.back() += static_cast<char>(ch);
      std::fclose(stream);
    }
    dup2(saved, STDOUT_FILENO);
    close(saved);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const std::string& expected = terminal ? cases[i].onTerminal : cases[i].text;
      EXPECT_EQ(shown[i], expected) << (terminal ? "terminal: " : "file: ") << cases[i].onTerminal;
      EXPECT_EQ(put[i], expected) << (terminal ? "terminal: " : "file: ") << cases[i].onTerminal;
    }
  }
  close(primary);
  close(secondary);
  unlink(file.c_str());
  EXPECT_EQ(ShownOnConsole(nullptr), "");
}

}  // namespace

// The progress line of long saves, and the other lines of the save around
// it.
#include "save/internal/progress_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Leaves the stream positioned at its end. ch is an int so that a byte of 0xFF is not taken for
// EOF.
std::string ReadBack(std::FILE* out) {
  std::rewind(out);
  std::string shown;
  for (int ch; (ch = std::fgetc(out)) != EOF;) shown += static_cast<char>(ch);
  return shown;
}

TEST(ProgressLine, ShowsOnlyWhenAllowedAndAfterTheQuietTime) {
  struct Case {
    bool enabled;
    int quietMs;
    const char* shown;
  };
  // A percentage is done * 100 / 4, so the updates 0, 1, 2, 2, 3, 4 give 0, 25, 50, 50, 75 and
  // 100. The second 50 must print nothing, which is why it stands only once in the expected text.
  const Case cases[] = {
      {true, 0, "\rzelvan: writing out.tif   0%\rzelvan: writing out.tif  25%"
                "\rzelvan: writing out.tif  50%\rzelvan: writing out.tif  75%"
                "\rzelvan: writing out.tif 100%\r\033[K"},
      {false, 0, ""},
      {true, 60000, ""},  // a save quicker than its quiet time shows nothing
  };
  for (const Case& c : cases) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      FileMessages messages(out);
      ProgressLine progress("out.tif", c.enabled, messages,
                            std::chrono::milliseconds(c.quietMs));
      for (unsigned done : {0u, 1u, 2u, 2u, 3u, 4u}) progress.Update(done, 4);
    }
    // Read only after the inner block has closed, so that whatever the destructors print is
    // included. progress is declared after messages and is therefore destroyed first.
    EXPECT_EQ(ReadBack(out), c.shown);
    std::fclose(out);
  }
}

// A line said while the progress line shows starts on a clean line, never
// after "NN%".
TEST(ProgressLine, IsErasedBeforeAnyOtherLine) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    FileMessages messages(out);
    ProgressLine progress("out.tif", true, messages, std::chrono::milliseconds(0));
    progress.Update(1, 2);
    // The first line said after an update must bring the erase sequence with it. The second finds
    // no progress line showing and comes out bare, and the next update draws the line afresh.
    messages.Say("TIFFWriteDirectory: something.");
    messages.Say("second");
    progress.Update(2, 2);
  }
  EXPECT_EQ(ReadBack(out),
            "\rzelvan: writing out.tif  50%\r\033[KTIFFWriteDirectory: something.\n"
            "second\n\rzelvan: writing out.tif 100%\r\033[K");
  std::fclose(out);
}

// Held lines wait; Release prints them from a mark, Drop forgets them; a
// buffer that fills up says how many lines it lost.
TEST(FileMessages, HoldsReleasesAndDrops) {
  struct Case {
    const char* name;
    int finish;  // 0: Release(0), 1: Release(mark after the first), 2: Drop
    const char* shown;
  };
  const Case cases[] = {
      {"released", 0, "before\nfirst\nsecond\nafter\n"},
      {"released from the mark", 1, "before\nsecond\nafter\n"},
      {"dropped", 2, "before\nafter\n"},
  };
  for (const Case& c : cases) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
      FileMessages messages(out);
      messages.Say("before");
      messages.Hold();
      messages.Say("first");
      // Taken between the two held lines, so releasing from this mark skips "first" and prints
      // "second".
      const std::size_t mark = messages.HeldBytes();
      messages.Say("second");
      EXPECT_EQ(ReadBack(out), "before\n") << c.name << ": held lines printed";
      // ReadBack has been reading the very stream that messages writes to. The seek turns it back
      // to writing, with the next lines landing after "before".
      std::fseek(out, 0, SEEK_END);
      if (c.finish == 2) {
        messages.Drop();
      } else {
        messages.Release(c.finish == 1 ? mark : 0);
      }
      messages.Say("after");
    }
    EXPECT_EQ(ReadBack(out), c.shown) << c.name;
    std::fclose(out);
  }

  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    FileMessages messages(out);
    messages.Hold();
    const std::string line(1000, 'x');
    // Each line takes 1001 bytes with its newline. Eight make 8008 and are kept; the ninth would
    // bring the total to 9009, so it and the tenth are only counted.
    for (int i = 0; i < 10; ++i) messages.Say(line.c_str());
    messages.Release();
  }
  const std::string shown = ReadBack(out);
  std::fclose(out);
  EXPECT_EQ(shown.size(), 8 * 1001 + std::string("zelvan: 2 more such lines.\n").size());
  EXPECT_EQ(shown.substr(8 * 1001), "zelvan: 2 more such lines.\n");
}

TEST(FormatTiffMessageLine, EndsWithExactlyOneFullStop) {
  struct Case {
    const char* module;
    const char* message;
    const char* line;
  };
  // A null module drops the "module: " prefix altogether, while an empty message keeps it and
  // still gets its full stop.
  const Case cases[] = {
      {"LZWSetupEncode", "No space for LZW hash table", "LZWSetupEncode: No space for LZW hash table."},
      {"TIFFWriteDirectorySec", "No space for temp buffer.",
       "TIFFWriteDirectorySec: No space for temp buffer."},
      {nullptr, "no module", "no module."},
      {"m", "", "m: ."},
  };
  for (const Case& c : cases) {
    // The longest expected line has 48 characters, so no case here reaches the end of the buffer.
    char line[128];
    FormatTiffMessageLine(c.module, c.message, line, sizeof(line));
    EXPECT_STREQ(line, c.line);
  }
}

}  // namespace

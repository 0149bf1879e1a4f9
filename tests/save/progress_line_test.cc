// The progress line of long saves.
#include "save/internal/progress_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

TEST(ProgressLine, ShowsOnlyWhenAllowedAndAfterTheQuietTime) {
  struct Case {
    bool enabled;
    int quietMs;
    const char* shown;
  };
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
      ProgressLine progress("out.tif", c.enabled, std::chrono::milliseconds(c.quietMs), out);
      for (unsigned done : {0u, 1u, 2u, 2u, 3u, 4u}) progress.Update(done, 4);
    }
    std::rewind(out);
    std::string shown;
    for (int ch; (ch = std::fgetc(out)) != EOF;) shown += static_cast<char>(ch);
    std::fclose(out);
    EXPECT_EQ(shown, c.shown);
  }
}

}  // namespace

// The streamed save seen from the command line: the file is the library's
// file at every thread count, ZELVAN_THREADS is read with care, and
// standard error carries libtiff's real warnings and errors but not its
// tag-lookup noise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_fixture.h"
#include "tests/support/isolation.h"

namespace {

// Runs the tool with ZELVAN_THREADS set to `threads` (unset when null).
ChildSetup WithThreads(const char* threads) {
  return [threads] {
    if (threads == nullptr) return unsetenv("ZELVAN_THREADS") == 0;
    return setenv("ZELVAN_THREADS", threads, 1) == 0;
  };
}

using StreamedSaveTest = CliTest;

TEST_F(StreamedSaveTest, SameFileForEveryThreadSetting) {
  struct Case {
    const char* setting;
    bool complains;
  };
  const Case cases[] = {{nullptr, false}, {"1", false}, {"2", false},
                        {"7", false},     {"64", false}, {"0", true},
                        {"lots", true},   {"", true}};
  for (unsigned bpp : {8u, 24u}) {
    BitmapPtr source = RandomBitmap(397, 211, bpp, bpp + 3);
    const std::string input = SaveInput(source.get(), FIF_PNG, "in.png");
    const std::string expected = ExpectedTiff(source.get(), -33.0);
    for (const Case& c : cases) {
      const std::string what =
          std::to_string(bpp) + " bits, ZELVAN_THREADS=" + (c.setting ? c.setting : "(unset)");
      const ToolRun run = Run({input, "-33"}, WithThreads(c.setting));
      EXPECT_EQ(run.exitStatus, 0) << what;
      EXPECT_EQ(run.out, "") << what;
      if (c.complains) {
        EXPECT_EQ(run.err.find("zelvan: ZELVAN_THREADS must be a whole number from 1 to 1024; using "),
                  0u) << what << ": " << run.err;
        EXPECT_EQ(run.err.back(), '\n');
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << what;
      } else {
        // Standard error is not a terminal here: no progress line either.
        EXPECT_EQ(run.err, "") << what;
      }
      EXPECT_TRUE(ReadWholeFile(Output()) == expected) << what;
    }
  }
}

// A PNG whose own decode fails on the way (its last IDAT's CRC is wrong,
// found once its rows are decoded) while the turn already reads them: the
// library then loads it and fails, and the tool says what it says when the
// library loads the file whole. Nothing about ZELVAN_THREADS either, as
// for any picture that does not load.
TEST_F(StreamedSaveTest, ADecodeThatFailsOnTheWaySaysOnlyTheLibrarysLines) {
  BitmapPtr source = RandomBitmap(640, 480, 24, 5);
  std::string png = ReadWholeFile(SaveInput(source.get(), FIF_PNG, "whole.png"));
  // The file ends with the last IDAT's CRC, then the 12 bytes of IEND.
  ASSERT_GT(png.size(), 16u);
  png[png.size() - 13] ^= 0x5a;
  const std::string input = Path("damaged.png");
  ASSERT_TRUE(WriteText(input, png));
  std::string firstOut;
  for (const char* setting : {"1", static_cast<const char*>(nullptr), "4", "lots"}) {
    const std::string what = std::string("ZELVAN_THREADS=") + (setting ? setting : "(unset)");
    ASSERT_TRUE(WriteText(Output(), EarlierBytes()));
    const ToolRun run = Run({input, "30"}, WithThreads(setting));
    EXPECT_EQ(run.exitStatus, 0) << what;
    EXPECT_NE(run.out.find("*** PNG Format"), std::string::npos) << what << ": " << run.out;
    const std::string notFound = "File \"" + input + "\" not found.\n";
    ASSERT_GE(run.out.size(), notFound.size()) << what;
    EXPECT_EQ(run.out.substr(run.out.size() - notFound.size()), notFound) << what;
    if (firstOut.empty()) firstOut = run.out;
    EXPECT_EQ(run.out, firstOut) << what;
    EXPECT_EQ(run.err, "") << what;
    EXPECT_TRUE(ReadWholeFile(Output()) == EarlierBytes()) << what;
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"filtered.tif"}) << what;
  }
}

// The offset of the entry for `tag` in the first directory of a
// little-endian classic TIFF, or 0.
std::size_t DirectoryEntry(const std::string& tiff, unsigned tag) {
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(tiff[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(tiff[at + 1])) << 8;
  };
  auto u32 = [&](std::size_t at) {
    return static_cast<std::size_t>(u16(at)) | static_cast<std::size_t>(u16(at + 2)) << 16;
  };
  const std::size_t directory = u32(4);
  for (unsigned i = 0; i < u16(directory); ++i) {
    const std::size_t entry = directory + 2 + 12 * i;
    if (u16(entry) == tag) return entry;
  }
  return 0;
}

TEST_F(StreamedSaveTest, StandardErrorKeepsLibtiffMessagesButNotTheTagNoise) {
  BitmapPtr source = RandomBitmap(64, 48, 24, 21);
  const std::string tiff = ReadWholeFile(SaveInput(source.get(), FIF_TIFF, "plain.tif"));
  ASSERT_FALSE(tiff.empty());

  // The last entry (SampleFormat, 339) renamed to an unknown tag 65000:
  // libtiff warns about it when reading.
  std::string unknownTag = tiff;
  const std::size_t entry = DirectoryEntry(unknownTag, 339);
  ASSERT_NE(entry, 0u);
  unknownTag[entry] = static_cast<char>(65000 & 0xFF);
  unknownTag[entry + 1] = static_cast<char>(65000 >> 8);
  // Cut short: the directory is gone, which libtiff reports as errors.
  const std::string cut = tiff.substr(0, tiff.size() / 2);

  struct Case {
    std::string name;
    std::string bytes;
    const char* mustShow;  // null: standard error must be empty
  };
  const std::vector<Case> cases = {
      {"plain.tif", tiff, nullptr},
      {"unknown-tag.tif", unknownTag, "Unknown field with tag 65000"},
      {"cut.tif", cut, "TIFFReadDirectory: "},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteText(Path(c.name), c.bytes));
    const ToolRun run = Run({Path(c.name), "10"});
    EXPECT_EQ(run.exitStatus, 0) << c.name;
    EXPECT_EQ(run.err.find("TIFFFieldWithTag"), std::string::npos) << c.name << ": " << run.err;
    if (c.mustShow == nullptr) {
      EXPECT_EQ(run.err, "") << c.name;
    } else {
      EXPECT_NE(run.err.find(c.mustShow), std::string::npos) << c.name << ": " << run.err;
    }
  }
  // The tool reads its own output back without a word on standard error.
  ASSERT_EQ(Run({Path("plain.tif"), "10"}).exitStatus, 0);
  const ToolRun again = Run({Output(), "5"});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out, "");
}

// Under any limit on memory, the tool either writes the complete file or
// leaves the earlier one exactly as it was (saying so when the save was
// tried), with exit status 0 and nothing left behind. The limits sweep from
// "nothing loads" through "the source loads but the save cannot have its
// memory" to "everything fits", each limit with the default thread setting
// (many threads) and with 1. Where one thread fits, the default fits too
// (its retry on one thread succeeds), and a success says nothing on either
// stream, whatever the attempt that ran out of memory first said.
TEST_F(StreamedSaveTest, UnderMemoryLimitsTheFileIsWholeOrUntouched) {
  if (kBuiltWithAddressSanitizer) {
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  }
  BitmapPtr source = RandomBitmap(640, 480, 24, 31);
  const std::string input = SaveInput(source.get(), FIF_PNG, "in.png");
  const std::string expected = ExpectedTiff(source.get(), 30.0);
  for (decltype(RLIMIT_AS) resource : {RLIMIT_AS, RLIMIT_DATA}) {
    unsigned written[2] = {0, 0};
    unsigned saveFailed[2] = {0, 0};
    // From the smallest limit under which the tool starts at all (below
    // it the dynamic loader fails), in 256 KiB steps through the band where
    // the source loads but the save cannot have its memory, then in larger
    // ones.
    rlim_t kib = 256;
    while (kib < 256 * 1024 && Run({}, LimitResource(resource, kib * 1024)).exitStatus != 0)
      kib += 256;
    const rlim_t start = kib;
    for (; kib <= start + 96 * 1024; kib += kib < start + 12 * 1024 ? 256 : 8192) {
      bool wrote[2] = {false, false};
      for (int one = 0; one < 2; ++one) {
        const char* threads = one == 1 ? "1" : nullptr;
        const std::string what = std::string(resource == RLIMIT_AS ? "address space " : "data ") +
                                 std::to_string(kib) + " KiB, threads " +
                                 (threads ? threads : "(default)");
        ASSERT_TRUE(WriteText(Output(), EarlierBytes()));
        const ChildSetup limit = LimitResource(resource, kib * 1024);
        const ChildSetup setThreads = WithThreads(threads);
        const ToolRun run = Run({input, "30"}, [&] { return setThreads() && limit(); });
        EXPECT_EQ(run.exitStatus, 0) << what << ": " << run.out;
        EXPECT_EQ(run.signal, 0) << what;
        EXPECT_EQ(WorkFiles(), std::vector<std::string>{"filtered.tif"}) << what;
        const std::string now = ReadWholeFile(Output());
        if (now == expected) {
          wrote[one] = true;
          ++written[one];
          EXPECT_EQ(run.out, "") << what;
          EXPECT_EQ(run.err, "") << what << ": a success with alarming lines";
        } else {
          EXPECT_TRUE(now == EarlierBytes()) << what << ": a changed file that is not the result";
          EXPECT_FALSE(run.out.empty()) << what << ": a failure that says nothing";
          const std::size_t at = run.out.rfind(kNotWritten);
          if (at != std::string::npos && at + std::strlen(kNotWritten) == run.out.size())
            ++saveFailed[one];
        }
      }
      EXPECT_TRUE(wrote[0] || !wrote[1])
          << (resource == RLIMIT_AS ? "address space " : "data ") << kib
          << " KiB: one thread fits, but the default's retry on one thread failed";
    }
    // The sweep reached both the failed save and the complete one.
    for (int one = 0; one < 2; ++one) {
      EXPECT_GT(written[one], 0u) << (one ? "1" : "(default)");
      EXPECT_GT(saveFailed[one], 0u) << (one ? "1" : "(default)");
    }
  }
}

// Starts the tool on `args` in `workdir` without waiting for it.
pid_t StartTool(const std::vector<std::string>& args, const std::string& workdir) {
  const ToolArguments argv(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env = {"ZELVAN_THREADS=1"};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The signals under test start with their default action, whatever the
  // test process inherited (a shell's background job ignores SIGINT).
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv.Program(), &actions, &attributes, argv.Vector(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// SIGINT, SIGTERM and SIGHUP during the save take the temporary file with
// them and end the process as the signal does; the earlier file survives.
TEST_F(StreamedSaveTest, FatalSignalsDuringTheSaveLeaveNoTemporaryFile) {
  // Large enough that one thread takes a good part of a second to save.
  BitmapPtr source = RandomBitmap(3000, 3000, 24, 41);
  const std::string input = SaveInput(source.get(), FIF_BMP, "in.bmp");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ASSERT_TRUE(WriteText(Output(), EarlierBytes()));
    const pid_t pid = StartTool({input, "45"}, work_);
    ASSERT_GT(pid, 0);
    // Wait for the temporary file, then signal.
    bool sawTemporary = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sawTemporary && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : WorkFiles()) {
        if (name.rfind("filtered.tif.", 0) == 0) sawTemporary = true;
      }
      if (!sawTemporary) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(sawTemporary) << "the save never started";
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << ": the save ended first";
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"filtered.tif"}) << "signal " << sig;
    EXPECT_TRUE(ReadWholeFile(Output()) == EarlierBytes()) << "signal " << sig;
  }
}

}  // namespace

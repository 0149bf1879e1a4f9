// Saving the result: filtered.tif is either the complete new picture or
// exactly what it was, whatever goes wrong while writing, and the tool says
// so in one line, after one line on standard error with the real reason. The failures are real: a directory the tool may not
// write, a read-only mount, a full file system, no inode left, a file size
// limit, and a directory in the way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "tests/support/cli_fixture.h"
#include "tests/support/isolation.h"

namespace {

bool WriteEarlierResult(const std::string& work) {
  return WriteText(work + "/filtered.tif", EarlierBytes());
}

class SaveTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // Random bytes do not compress: the result (about 110 KB of pixels) is
    // larger than the small file systems below.
    source_ = RandomBitmap(160, 120, 24, 9);
    input_ = SaveInput(source_.get(), FIF_PNG, "in.png");
  }
  void TearDown() override {
    umount2(work_.c_str(), MNT_DETACH);  // if a case mounted something
    CliTest::TearDown();
  }

  BitmapPtr source_{nullptr, UnloadBitmap};
  std::string input_;
};

// Mounts a tmpfs with `options` on `work` in a mount namespace of the test's
// own and writes the earlier result into it. Returns why not, or "".
std::string MountSmallTmpfsWithEarlierResult(const std::string& work,
                                             const std::string& options) {
  std::string why = EnterOwnMountNamespace();
  if (why.empty()) why = MountTmpfs(work, options);
  if (why.empty() && !WriteEarlierResult(work)) why = "could not write the earlier file";
  return why;
}

struct FailureCase {
  const char* name;
  // Sets the working directory up; returns why the case cannot run here,
  // or "".
  std::function<std::string(const std::string& work)> prepare;
  ChildSetup setup;
  // Standard error, whole: one line that starts and ends so (the middle
  // holds the temporary file's random name, where there is one).
  const char* reasonStart;
  const char* reasonEnd;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class SaveFailureTest : public SaveTest,
                        public ::testing::WithParamInterface<FailureCase> {};

const FailureCase kFailures[] = {
    {"DirectoryWithoutWritePermission",
     [](const std::string& work) -> std::string {
       if (!WriteEarlierResult(work)) return "could not write the earlier file";
       const std::string probe = work + "/../unreadable";
       if (!WriteText(probe, "x") || chmod(probe.c_str(), 0) != 0) return "no probe";
       const std::string why = CheckModeBitsApply(probe);
       if (!why.empty()) return why;
       return chmod(work.c_str(), 0555) == 0 ? "" : "chmod failed";
     },
     DropPermissionOverride,
     "zelvan: cannot create a temporary file in the current directory: Permission denied.\n",
     ""},
    {"ReadOnlyMount",
     [](const std::string& work) -> std::string {
       if (!WriteEarlierResult(work)) return "could not write the earlier file";
       const std::string why = EnterOwnMountNamespace();
       return why.empty() ? MountReadOnlyOverItself(work) : why;
     },
     nullptr,
     "zelvan: cannot create a temporary file in the current directory: Read-only file system.\n",
     ""},
    {"FullFileSystem",
     [](const std::string& work) { return MountSmallTmpfsWithEarlierResult(work, "size=64k"); },
     nullptr, "zelvan: cannot write filtered.tif: No space left on device.\n", ""},
    // The root directory and the earlier file take both inodes.
    {"NoInodeLeft",
     [](const std::string& work) {
       return MountSmallTmpfsWithEarlierResult(work, "size=1m,nr_inodes=2");
     },
     nullptr,
     "zelvan: cannot create a temporary file in the current directory: No space left on device.\n",
     ""},
    {"FileSizeLimit",
     [](const std::string& work) -> std::string {
       return WriteEarlierResult(work) ? "" : "could not write the earlier file";
     },
     [] {
       // As after "ulimit -f 16": the kernel refuses the write past 16 KiB
       // and raises SIGXFSZ, whose default action would kill the tool.
       signal(SIGXFSZ, SIG_DFL);
       const rlimit limit = {16384, 16384};
       return setrlimit(RLIMIT_FSIZE, &limit) == 0;
     },
     "zelvan: cannot write filtered.tif: File too large.\n", ""},
    {"DirectoryInTheWay",
     [](const std::string& work) -> std::string {
       const std::string blocker = work + "/filtered.tif";
       if (mkdir(blocker.c_str(), 0755) != 0) return "mkdir failed";
       return WriteText(blocker + "/kept", "kept") ? "" : "could not write into it";
     },
     nullptr, "zelvan: cannot rename filtered.tif.", " to filtered.tif: Is a directory.\n"},
};

TEST_P(SaveFailureTest, KeepsWhatWasThereAndSaysSo) {
  const FailureCase& failure = GetParam();
  const std::string why = failure.prepare(work_);
  if (!why.empty()) GTEST_SKIP() << "cannot set up " << failure.name << ": " << why;
  const auto before = Snapshot(work_);

  const ToolRun run = Run({input_, "30"}, failure.setup);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitStatus, 0);
  // The library may explain first; the tool's own line comes last, once.
  EXPECT_EQ(StripLibraryBlocks(run.out), kNotWritten) << run.out;
  // The reason, once, in one line, and nothing else (no echo of it from
  // libtiff).
  const std::string start = failure.reasonStart;
  const std::string end = failure.reasonEnd;
  EXPECT_EQ(run.err.compare(0, start.size(), start), 0) << run.err;
  EXPECT_GE(run.err.size(), start.size() + end.size()) << run.err;
  if (run.err.size() >= end.size()) {
    EXPECT_EQ(run.err.compare(run.err.size() - end.size(), end.size(), end), 0) << run.err;
  }
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_TRUE(Snapshot(work_) == before)
      << "the earlier file changed or a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Failures, SaveFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A 154-byte BMP that declares 1 x 4,000,000 pixels: turned by 45 degrees
// its canvas is 2828428 x 2828428, whose file needs gigabytes however well
// it compresses. Where that cannot fit, it is refused before any file is
// made; unturned, it fits and is written.
std::string ThinBmp() {
  std::string bmp = "BM";
  auto put = [&bmp](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bmp += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(154, 4), put(0, 4), put(54, 4);                 // file header
  put(40, 4), put(1, 4), put(4000000, 4), put(1, 2);  // width, height, planes
  put(24, 2), put(0, 4), put(0, 4), put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
  bmp.append(100, '\x40');
  return bmp;
}

TEST_F(SaveTest, AResultThatCannotFitIsRefusedBeforeAnyFileIsMade) {
  const std::string input = Path("thin.bmp");
  ASSERT_TRUE(WriteText(input, ThinBmp()));
  const std::string canvas = "The 2828428 x 2828428 canvas needs at least 12533 MiB, more than the ";
  struct Case {
    const char* name;
    ChildSetup setup;
    bool smallFileSystem;
    const char* room;  // the end of the refusal line
  };
  const Case cases[] = {
      {"file size limit", LimitResource(RLIMIT_FSIZE, 64 << 20), false,
       "file size limit of 64 MiB.\n"},
      {"small file system", nullptr, true, " MiB free in the current directory.\n"},
  };
  for (const Case& c : cases) {
    if (c.smallFileSystem) {
      const std::string why = MountSmallTmpfsWithEarlierResult(work_, "size=16m");
      if (!why.empty()) {
        std::printf("skipped %s: %s\n", c.name, why.c_str());
        continue;
      }
    } else {
      ASSERT_TRUE(WriteEarlierResult(work_));
    }
    const auto before = Snapshot(work_);
    const ToolRun refused = Run({input, "45"}, c.setup);
    EXPECT_EQ(refused.exitStatus, 0) << c.name;
    EXPECT_EQ(refused.out.compare(0, canvas.size(), canvas), 0) << c.name << ": " << refused.out;
    const std::string end = std::string(c.room) + kNotWritten;
    EXPECT_TRUE(refused.out.size() > end.size() &&
                refused.out.compare(refused.out.size() - end.size(), end.size(), end) == 0)
        << c.name << ": " << refused.out;
    EXPECT_EQ(refused.err, "") << c.name;
    EXPECT_TRUE(Snapshot(work_) == before) << c.name << ": something was written";

    const ToolRun unturned = Run({input, "0"}, c.setup);
    EXPECT_EQ(unturned.out, "") << c.name;
    EXPECT_EQ(unturned.err, "") << c.name;
    EXPECT_EQ(ReadWholeFile(Output()).substr(0, 4), std::string("II*\0", 4)) << c.name;
    if (c.smallFileSystem) umount2(work_.c_str(), MNT_DETACH);
  }
}

TEST_F(SaveTest, ReplacesAnEarlierFileWhole) {
  ASSERT_TRUE(WriteEarlierResult(work_));
  const ToolRun run = Run({input_, "30"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.out, "");
  const std::map<std::string, std::string> expected = {
      {"filtered.tif", "file:" + ExpectedTiff(source_.get(), 30)}};
  EXPECT_TRUE(Snapshot(work_) == expected);
}

TEST_F(SaveTest, NewFileHasThePermissionsOfAPlainCreate) {
  struct MaskCase {
    mode_t umask;
    mode_t mode;
  };
  const MaskCase cases[] = {{022, 0644}, {077, 0600}, {0, 0666}, {027, 0640}};
  for (const MaskCase& t : cases) {
    const ToolRun run = Run({input_, "30"}, [&] {
      umask(t.umask);
      return true;
    });
    EXPECT_EQ(run.out, "");
    struct stat status = {};
    ASSERT_EQ(stat(Output().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, t.mode) << "umask " << std::oct << t.umask;
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"filtered.tif"});
  }
}

TEST_F(SaveTest, ReplacesASymbolicLinkRatherThanWritingThroughIt) {
  const std::string target = Path("elsewhere.tif");
  ASSERT_TRUE(WriteText(target, "not to be overwritten"));
  ASSERT_EQ(symlink(target.c_str(), Output().c_str()), 0);
  const ToolRun run = Run({input_, "30"});
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(std::filesystem::is_symlink(Output()));
  EXPECT_TRUE(ReadWholeFile(Output()) == ExpectedTiff(source_.get(), 30));
  EXPECT_EQ(ReadWholeFile(target), "not to be overwritten");
}

}  // namespace

// The file writer on real files: what survives a failed save, which mode a file gets, and that
// names already taken (by a file or a planted link) are never written through.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "base/file.h"
#include "common/files.h"
#include "common/scratch.h"

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Files larger than `bytes` cannot be written while this lives: a write past the limit fails
// with "File too large" (for root too), which no permission trick can do.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

class ShellFile : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  // Every entry of the folder but the target.
  std::vector<std::string> others() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path() != target) out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string temp_name(unsigned n) const {
    return "data.json.tmp." + std::to_string(::getpid()) + "." + std::to_string(n);
  }

  const test_support::ScratchFolder scratch{"shell-file"};
  const fs::path& dir = scratch.path();
  const fs::path target = dir / "data.json";

 private:
  mode_t old_umask_ = 0;
};

TEST_F(ShellFile, ReplacesWholeWithTheCallersMode) {
  struct Case {
    unsigned mode;
    unsigned expected;  // under umask 022
  } cases[] = {{0600, 0600}, {0644, 0644}, {0666, 0644}};
  for (const auto& c : cases) {
    test_support::write_file(target, "old");
    fs::permissions(target, fs::perms::all);  // the old file's mode is not carried over
    ASSERT_TRUE(shell::replace_file(target.string(), "new text", c.mode).ok());
    EXPECT_EQ(test_support::read_file(target), "new text");
    EXPECT_EQ(mode_of(target), c.expected) << std::oct << c.mode;
    EXPECT_TRUE(others().empty());
  }
  // A file that did not exist yet is created the same way.
  fs::remove(target);
  ASSERT_TRUE(shell::replace_file(target.string(), "", 0600).ok());
  EXPECT_EQ(test_support::read_file(target), "");
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(ShellFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  test_support::write_file(target, "old");
  {
    FileSizeLimit limit(4);
    auto s = shell::replace_file(target.string(), "longer than four bytes", 0600);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "write tmp: File too large");
  }
  EXPECT_EQ(test_support::read_file(target), "old");
  EXPECT_TRUE(others().empty());

  // Renaming a file over a folder fails: the folder and what it holds stay.
  fs::remove(target);
  fs::create_directory(target);
  test_support::write_file(target / "inside", "kept");
  auto s = shell::replace_file(target.string(), "new", 0600);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("rename: ", 0), 0u) << s.error();
  EXPECT_EQ(test_support::read_file(target / "inside"), "kept");
  EXPECT_TRUE(others().empty());

  // A folder that does not exist: nothing can be made.
  auto missing = shell::replace_file((dir / "no" / "such.json").string(), "x", 0600);
  EXPECT_EQ(missing.error(), "write tmp: No such file or directory");
}

TEST_F(ShellFile, TakenTemporaryNamesAreSkippedAndLinksNeverFollowed) {
  // Someone else's file and a link to a file outside the folder, at the first two names.
  const fs::path outside = dir.parent_path() / (dir.filename().string() + "-outside");
  test_support::write_file(dir / temp_name(1), "not ours");
  fs::create_symlink(outside, dir / temp_name(2));
  ASSERT_TRUE(shell::replace_file(target.string(), "saved", 0600).ok());
  EXPECT_EQ(test_support::read_file(target), "saved");
  EXPECT_EQ(test_support::read_file(dir / temp_name(1)), "not ours");
  EXPECT_TRUE(fs::is_symlink(dir / temp_name(2)));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_EQ(others(), (std::vector<std::string>{temp_name(1), temp_name(2)}));
}

TEST_F(ShellFile, TemporaryNamesTakeTheCallersPrefix) {
  const std::string taken = "cookies.tmp." + std::to_string(::getpid()) + ".1";
  fs::create_symlink(dir / "elsewhere", dir / taken);
  ASSERT_TRUE(shell::replace_file(target.string(), "x", 0600, "cookies.tmp.").ok());
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  EXPECT_EQ(others(), std::vector<std::string>{taken});
}

TEST_F(ShellFile, NewFilesNeverReplaceOrFollowAnything) {
  const fs::path file = dir / "f.deb";
  ASSERT_TRUE(shell::create_new_file(file.string(), "data", 0600).ok());
  EXPECT_EQ(test_support::read_file(file), "data");
  EXPECT_EQ(mode_of(file), 0600u);

  auto again = shell::create_new_file(file.string(), "other", 0600);
  EXPECT_EQ(again.error(), file.string() + ": File exists");
  EXPECT_EQ(test_support::read_file(file), "data");

  const fs::path link = dir / "link.deb";
  fs::create_symlink(dir / "target", link);
  EXPECT_FALSE(shell::create_new_file(link.string(), "other", 0600).ok());
  EXPECT_FALSE(fs::exists(dir / "target"));

  // A file cut short is not left behind.
  FileSizeLimit limit(4);
  auto cut = shell::create_new_file((dir / "big.deb").string(), "longer than four bytes", 0600);
  EXPECT_EQ(cut.error(), (dir / "big.deb").string() + ": File too large");
  EXPECT_FALSE(fs::exists(dir / "big.deb"));
}

TEST_F(ShellFile, FoldersAreMadeOrFoundButNeverThroughALink) {
  const fs::path made = dir / "sub";
  ASSERT_TRUE(shell::make_folder(made.string(), 0700).ok());
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_TRUE(shell::make_folder(made.string(), 0700).ok());  // already there

  test_support::write_file(dir / "file", "x");
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "link");
  for (const char* name : {"file", "link"}) {
    auto s = shell::make_folder((dir / name).string(), 0700);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.error(), (dir / name).string() + ": not a folder");
  }
  EXPECT_EQ(shell::make_folder((dir / "no" / "such").string(), 0700).error(),
            (dir / "no" / "such").string() + ": No such file or directory");
}

TEST_F(ShellFile, ReadsWholeFilesAndReportsTheReason) {
  std::string big(200000, 'x');
  big[123456] = '\0';
  test_support::write_file(target, big);
  auto r = shell::read_file(target.string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, big);
  EXPECT_EQ(shell::read_file((dir / "missing").string()).error(), "No such file or directory");
}

// Settings and cookies are read this way: anything but a regular file is refused without ever
// blocking (a FIFO with no writer would wait forever), and so is a file over the cap.
TEST_F(ShellFile, CappedReadTakesOnlyRegularFilesUpToTheCap) {
  const shell::ReadOptions capped{.max_size = 10, .regular_only = true};
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  fs::create_symlink("/dev/zero", dir / "link-to-device");
  fs::create_directory(dir / "folder");
  test_support::write_file(dir / "exact", std::string(10, 'x'));
  test_support::write_file(dir / "over", std::string(11, 'x'));
  fs::create_symlink(dir / "exact", dir / "link-to-file");
  using shell::ErrorKind;
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nothing: refused with `error` of `kind`
    std::string error;
    ErrorKind kind = ErrorKind::General;
  };
  const Case cases[] = {
      {"fifo", std::nullopt, "not a regular file", ErrorKind::NotRegularFile},
      {"link-to-fifo", std::nullopt, "not a regular file", ErrorKind::NotRegularFile},
      {"link-to-device", std::nullopt, "not a regular file", ErrorKind::NotRegularFile},
      {"folder", std::nullopt, "Is a directory", ErrorKind::General},
      {"missing", std::nullopt, "No such file or directory", ErrorKind::General},
      {"over", std::nullopt, "file too large", ErrorKind::FileTooLarge},
      {"exact", std::string(10, 'x'), ""},
      {"link-to-file", std::string(10, 'x'), ""},
  };
  for (const Case& c : cases) {
    auto r = shell::read_file((dir / c.name).string(), capped);
    if (c.text) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, *c.text) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      EXPECT_EQ(r.error_kind(), c.kind) << c.name;
    }
  }
}

TEST_F(ShellFile, StaleTemporaryFilesOfOtherProcessesAreRemoved) {
  const std::string own = std::to_string(::getpid());
  fs::create_directory(dir / "data.json.tmp.7.9");  // a folder: never a file of ours
  for (const std::string& name : std::vector<std::string>{
           "data.json.tmp.1.1", "data.json.tmp.4242.17", "data.json.tmp." + own + ".1",
           "data.json.tmp.x.1", "data.json.tmp.1.", "data.json.tmp.1.2.bak", "data.json.tmp.1",
           "other.tmp.1.1", "data.json"}) {
    test_support::write_file(dir / name, "secret");
  }
  fs::create_symlink("/nonexistent", dir / "data.json.tmp.5.5");
  EXPECT_EQ(shell::remove_stale_temp_files(dir.string(), "data.json.tmp."), 3u);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = {"data.json",
                                   "data.json.tmp." + own + ".1",
                                   "data.json.tmp.1",
                                   "data.json.tmp.1.",
                                   "data.json.tmp.1.2.bak",
                                   "data.json.tmp.7.9",
                                   "data.json.tmp.x.1",
                                   "other.tmp.1.1"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);
}

}  // namespace

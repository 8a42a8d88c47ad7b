/*
 * Checks the rules that decide where a download is written and what the user is told about it. The
 * destination tests run against a real folder made anew for each test, because a name can be taken
 * by an entry on disk as well as by the path of a running download. The name is picked first and
 * cut to a plain last part, then numbered if taken. The tests on folder choice, notifications and
 * progress need no disk and compare plain values, while the last one goes back to real files and
 * links.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/scratch.h"
#include "shell/seam/backend_rules.h"
#include "webapp_base/downloads.h"

namespace fs = std::filesystem;

namespace {

class DownloadDestination : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }

  // A failed open throws nothing here, so without the folder made in SetUp the file would silently
  // be missing and its name would look free.
  void touch(const std::string& name) { std::ofstream(fs::path(folder_) / name) << "x"; }
  std::string in_folder(const std::string& name) { return (fs::path(folder_) / name).string(); }
  std::string dest(const std::string& proposed, const std::string& address = "") {
    return webapp::download_destination(proposed, address, folder_);
  }

  // Must stay the first member: members are initialised in declaration order, and both root_ and
  // folder_ are built from it.
  const test_support::ScratchFolder scratch_{"zelvio-dl"};
  const fs::path& root_ = scratch_.path();
  const std::string folder_ = (scratch_ / "Downloads").string();
};

TEST_F(DownloadDestination, ChoosesTheNameFromProposalThenAddressThenDefault) {
  struct Case {
    const char* proposed;
    const char* address;
    const char* name;
  };
  // Escapes are decoded to find the last part: "%2E%2E%2F" reads as "../", which leaves no usable
  // name, so the address is tried next. A name that is kept may still hold its escapes, as
  // "my%20file.txt" does.
  const Case cases[] = {
      {"/home/someone/Downloads/report.pdf", "https://www.zelvio.com/f/other.bin", "report.pdf"},
      {"report.pdf", "", "report.pdf"},
      {"", "https://www.zelvio.com/files/my%20file.txt?dl=1", "my%20file.txt"},
      {"", "https://www.zelvio.com/files/", "download"},
      {"", "https://www.zelvio.com", "download"},
      {"", "", "download"},
      // Names from outside cannot choose a path: only a plain last part is kept.
      {"../../.bashrc", "", ".bashrc"},
      {"..", "https://www.zelvio.com/f/real.txt", "real.txt"},
      {"a/..", "", "download"},
      {"", "https://www.zelvio.com/f/..", "download"},
      {"", "https://www.zelvio.com/f/%2E%2E", "download"},
      {"", "https://www.zelvio.com/f/%2e", "download"},
      {"", "https://www.zelvio.com/f/..%2F..%2F.bashrc", ".bashrc"},
      // A leading dot stays: the file lands in the Downloads folder, never the home folder.
      {".profile", "", ".profile"},
      {"/home/u/..bashrc", "", "..bashrc"},
      {"", "https://www.zelvio.com/f/.bashrc?x=1", ".bashrc"},
      {"..%2f..%2fevil.sh", "", "evil.sh"},
      {"%2E%2E%2F", "https://www.zelvio.com/f/ok.txt", "ok.txt"},
  };
  for (const Case& c : cases) {
    std::string got = dest(c.proposed, c.address);
    EXPECT_EQ(got, in_folder(c.name)) << "proposed=" << c.proposed << " address=" << c.address;
    EXPECT_EQ(fs::path(got).parent_path(), fs::path(folder_));
  }
}

TEST_F(DownloadDestination, NumbersTheNameWhenTaken) {
  struct Case {
    std::vector<std::string> existing;
    const char* name;
    const char* expected;
  };
  // The number goes before the last dot, unless that dot starts the name, so ".profile" counts as
  // having no extension. Bytes that are not UTF-8 are dropped when the numbered name is built: a
  // bad stem becomes "download" and a bad extension disappears.
  const Case cases[] = {
      {{"report.pdf", "report (1).pdf"}, "report.pdf", "report (2).pdf"},
      {{"notes"}, "notes", "notes (1)"},
      {{".profile"}, ".profile", ".profile (1)"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
      {{"trailing."}, "trailing.", "trailing (1)."},
      {{"..x"}, "..x", ". (1).x"},
      {{"\xff\xfe.txt"}, "\xff\xfe.txt", "download (1).txt"},
      {{"data.\xff"}, "data.\xff", "data (1)"},
      {{"report (1).pdf"}, "report.pdf", "report.pdf"},
  };
  for (const Case& c : cases) {
    for (const auto& e : c.existing) touch(e);
    EXPECT_EQ(dest(c.name), in_folder(c.expected)) << c.name;
    // Each case needs an empty folder. A "report.pdf" left from the first case would turn the last
    // one's answer into a numbered name.
    for (const auto& e : c.existing) fs::remove(fs::path(folder_) / e);
  }
}

TEST_F(DownloadDestination, AnyEntryCountsAsTaken) {
  // A folder named like the candidate.
  fs::create_directory(fs::path(folder_) / "download");
  EXPECT_EQ(dest("", "https://www.zelvio.com/"), in_folder("download (1)"));
  // A link, even one pointing nowhere: the engine would follow it out of the folder.
  fs::create_symlink(root_ / "elsewhere.txt", fs::path(folder_) / "photo.jpg");
  // An existence check that follows links reports a dangling link as absent, so the link itself
  // has to count as an entry.
  EXPECT_EQ(dest("photo.jpg"), in_folder("photo (1).jpg"));
  EXPECT_FALSE(fs::exists(root_ / "elsewhere.txt"));
}

TEST_F(DownloadDestination, NamesHandedToRunningDownloadsAreTaken) {
  // The set holds full paths, not bare names. Nothing is on disk here, so the set alone pushes the
  // answer to 2.
  std::set<std::string> running = {in_folder("big.iso"), in_folder("big (1).iso")};
  EXPECT_EQ(webapp::download_destination("big.iso", "", folder_, running),
            in_folder("big (2).iso"));
}

TEST_F(DownloadDestination, NeverAnswersATakenNameEvenPastTheNumberedNames) {
  touch("report.pdf");
  for (int n = 1; n <= 9999; ++n) touch("report (" + std::to_string(n) + ").pdf");
  EXPECT_EQ(dest("report.pdf"), in_folder("report (10000).pdf"));
}

// Downloads never land in the home folder itself, where a page could write start-up files.
TEST(DownloadsFolder, TheHomeFolderItselfIsNeverTheDownloadsFolder) {
  struct Case {
    const char* known;
    const char* home;
    const char* folder;
  };
  // The two folders are compared after normalising, so "/home/u/x/.." still counts as the home
  // folder. With an empty home there is nothing to compare, and the known folder is returned
  // unchanged.
  const Case cases[] = {
      {"/home/u/Dl", "/home/u", "/home/u/Dl"},
      {"/home/u", "/home/u", "/home/u/Downloads"},
      {"/home/u/", "/home/u", "/home/u/Downloads"},
      {"/home/u/.", "/home/u/", "/home/u/Downloads"},
      {"/home/u/x/..", "/home/u", "/home/u/Downloads"},
      {"/home/u", "", "/home/u"},
      {"", "/home/u", "/home/u/Downloads"},
      {"", "", "./Downloads"},
      {"/", "/", "/Downloads"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webapp::choose_downloads_folder(c.known, c.home), c.folder)
        << "known=" << c.known << " home=" << c.home;
  }
}

TEST(DownloadNotification, TitleAndBodyForEachOutcome) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(webapp::download_notification("Zelvio Drive", "/home/u/Downloads/photo.jpg", true),
            P("Zelvio Drive download complete", "photo.jpg saved to Downloads"));
  EXPECT_EQ(webapp::download_notification("Zelvio Drive", "/home/u/Downloads/photo.jpg", false),
            P("Zelvio Drive download failed", "Could not download photo.jpg"));
  EXPECT_EQ(webapp::download_notification("Zelvio Drive", std::nullopt, false),
            P("Zelvio Drive download failed", "Could not download file"));
  // No usable last component, or one that is not UTF-8: the word "file".
  for (const char* path : {"", "/", "/home/u/..", "/home/u/\xff\xfe.bin"}) {
    EXPECT_EQ(webapp::download_notification("Zelvio Drive", std::string(path), true).second,
              "file saved to Downloads")
        << path;
  }
}

TEST(DownloadActions, OnlyEntriesDirectlyInTheFolderAreActedOn) {
  struct Case {
    const char* path;
    bool inside;
  } cases[] = {
      {"/home/u/Downloads/report.pdf", true},
      {"/home/u/Downloads//./report.pdf", true},
      {"/home/u/Downloads/sub/report.pdf", false},
      {"/home/u/Downloads/../.bashrc", false},
      {"/home/u/Downloads", false},
      {"/home/u/Downloads-other/report.pdf", false},
      {"/home/u/report.pdf", false},
      {"Downloads/report.pdf", false},
      {"", false},
  };
  // The whole parent folder has to match, not a text prefix, which is why "Downloads-other" fails.
  // Dots are resolved first: "Downloads/../.bashrc" becomes "/home/u/.bashrc", whose parent is the
  // home folder.
  for (const auto& c : cases)
    EXPECT_EQ(webapp::lies_directly_in(c.path, "/home/u/Downloads/"), c.inside) << c.path;
  EXPECT_FALSE(webapp::lies_directly_in("/home/u/Downloads/a", "relative/Downloads"));
}

TEST(DownloadProgress, TooltipTextAndThrottle) {
  EXPECT_EQ(webapp::download_progress_tooltip({"report.pdf"}, 42), "Downloading report.pdf — 42 %");
  EXPECT_EQ(webapp::download_progress_tooltip({"a", "b", "c"}, 7), "Downloading 3 files — 7 %");
  EXPECT_EQ(webapp::download_progress_tooltip({"big.iso"}, std::nullopt), "Downloading big.iso");

  using namespace std::chrono_literals;
  webapp::ProgressThrottle t;
  // Times are passed in by the caller, so the test never has to sleep.
  const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
  EXPECT_TRUE(t.admit(0, t0));
  EXPECT_FALSE(t.admit(0, t0 + 1s));     // same percent
  EXPECT_FALSE(t.admit(5, t0 + 100ms));  // too soon
  // Refused calls must leave the state alone. The wait is counted from the admitted call at t0,
  // and the 5 refused at 100 ms is not remembered as already shown.
  EXPECT_TRUE(t.admit(5, t0 + 250ms));
  EXPECT_TRUE(t.admit(std::nullopt, t0 + 500ms));  // the size became unknown
  // Only 10 ms have passed since the last admitted call, so force is what lets this through.
  EXPECT_TRUE(t.admit(9, t0 + 510ms, /*force=*/true));
  t.reset();
  // Same percent and 10 ms later, which would be refused twice over had reset not cleared both the
  // percent and the time.
  EXPECT_TRUE(t.admit(9, t0 + 520ms));
}

TEST(BackendRules, SavedFileAdmission) {
  const test_support::ScratchFolder scratch("zelvio-saved");
  const fs::path& root = scratch.path();
  std::ofstream(root / "report.pdf") << "x";
  fs::create_symlink(root / "report.pdf", root / "link.pdf");
  fs::create_directories(root / "folder");
  EXPECT_TRUE(shell::saved_file_admits(true, (root / "report.pdf").string()).ok());
  EXPECT_EQ(shell::saved_file_admits(false, (root / "report.pdf").string()).error(),
            "the opener plug-in is not registered");
  // The flag is true throughout, so each refusal comes from the path. The link and the ".."
  // spelling both lead to the admitted report.pdf, yet are refused: the path must name the regular
  // file itself, absolute and without detours.
  for (const std::string& refused :
       {(root / "link.pdf").string(), (root / "folder").string(), (root / "missing").string(),
        (root / "folder" / ".." / "report.pdf").string(), std::string("report.pdf"),
        std::string("file://") + (root / "report.pdf").string(), std::string()}) {
    EXPECT_FALSE(shell::saved_file_admits(true, refused).ok()) << refused;
  }
}

}  // namespace

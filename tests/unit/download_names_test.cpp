// Download names cut from the paths the engine hands over, by the system's own separators:
// also a Windows path, whose folders may hold dots and blanks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/platform.h"
#include "common/scratch.h"
#include "webapp_base/downloads.h"

namespace fs = std::filesystem;

namespace {

TEST(DownloadNames, LastComponentByTheGivenSeparators) {
  struct Case {
    const char* path;
    const char* separators;
    std::optional<std::string> last;
  };
  const Case cases[] = {
      {"/home/john.smith/Downloads/notes", "/", "notes"},
      {"C:\\Users\\john.smith\\Downloads\\notes", "/\\", "notes"},
      {"C:\\Users\\john.smith\\Downloads\\.profile", "/\\", ".profile"},
      {"C:\\Users\\john.smith\\My Downloads\\report.final.pdf", "/\\", "report.final.pdf"},
      {"C:/Users/john.smith\\Downloads/mixed.txt", "/\\", "mixed.txt"},
      {"C:\\Users\\john.smith\\Downloads\\.\\", "/\\", "Downloads"},
      {"C:\\Users\\john.smith\\..", "/\\", std::nullopt},
      {"\\", "/\\", std::nullopt},
      {".profile", "/\\", ".profile"},
      // Where "\" is no separator it is part of the name.
      {"/home/u/a\\b.txt", "/", "a\\b.txt"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> got = webapp::last_path_component(c.path, c.separators);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.last) << c.path;
  }
}

// The Downloads folder as the system spells it, with the engine's proposal written the same way
// (on Windows with "\" between the folders).
class DownloadNamesOnDisk : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder_); }
  std::string in_folder(const std::string& name) const {
    return shell::utf8_of(folder_ / shell::path_from_utf8(name));
  }

  const test_support::ScratchFolder scratch_{"zelvio-dlnames"};
  const fs::path folder_ = scratch_ / "Users" / "john.smith" / "Downloads";
};

TEST_F(DownloadNamesOnDisk, NamesFromTheSystemsPathsAndNumberedWhenTaken) {
  struct Case {
    const char* existing;  // nullptr: nothing there
    const char* proposed;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, ".profile", ".profile"},
      {".profile", ".profile", ".profile (1)"},
      {nullptr, "notes", "notes"},
      {"notes", "notes", "notes (1)"},
      {"report.final.pdf", "report.final.pdf", "report.final (1).pdf"},
  };
  const std::string folder = shell::utf8_of(folder_);
  for (const Case& c : cases) {
    if (c.existing) std::ofstream(folder_ / c.existing) << "x";
    EXPECT_EQ(webapp::download_destination(in_folder(c.proposed), "", folder),
              in_folder(c.expected))
        << c.proposed;
    if (c.existing) fs::remove(folder_ / c.existing);
  }
  EXPECT_EQ(
      webapp::download_notification("Zelvio Drive", in_folder("report.final (1).pdf"), true).second,
      "report.final (1).pdf saved to Downloads");
}

}  // namespace

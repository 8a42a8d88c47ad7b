// The download hook's sequence on the in-memory desktop, with real files: the Downloads folder
// it picks, names handed to downloads still running, and the notification at the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/fake/fake_shell.h"
#include "webapp_base/downloads.h"

namespace fs = std::filesystem;

namespace {

class DownloadHook : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zelvio-dlhook.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    if (const char* h = std::getenv("HOME")) home_ = h;
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    if (home_) {
      setenv("HOME", home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }

  shell::DownloadEvent started(const std::string& proposed, const std::string& url) {
    shell::DownloadEvent ev;
    ev.kind = shell::DownloadEvent::Kind::Started;
    ev.url = url;
    ev.destination = proposed;
    webapp::on_download(app_, "Zelvio Drive", view_, ev);
    return ev;
  }
  void finished(const std::optional<std::string>& path, bool success) {
    shell::DownloadEvent ev;
    ev.kind = shell::DownloadEvent::Kind::Finished;
    ev.url = "https://www.zelvio.com/f";
    ev.destination = path;
    ev.success = success;
    webapp::on_download(app_, "Zelvio Drive", view_, ev);
  }

  fs::path root_;
  std::optional<std::string> home_;
  fs::path old_cwd_;
  shell::fake::FakeApp app_;
  shell::fake::FakeWebView view_{app_, "main", "index.html", {}};
};

TEST_F(DownloadHook, FolderIsTheDesktopsThenHomeThenWorkingFolderAndIsCreated) {
  app_.set_downloads_dir(std::string((root_ / "xdg" / "Dl").string()));
  EXPECT_EQ(webapp::downloads_folder(app_), (root_ / "xdg" / "Dl").string());
  EXPECT_TRUE(fs::is_directory(root_ / "xdg" / "Dl"));

  app_.set_downloads_dir(shell::Error{"no Downloads user folder"});
  setenv("HOME", (root_ / "home").c_str(), 1);
  EXPECT_EQ(webapp::downloads_folder(app_), (root_ / "home" / "Downloads").string());
  EXPECT_TRUE(fs::is_directory(root_ / "home" / "Downloads"));

  unsetenv("HOME");
  fs::create_directories(root_ / "cwd");
  fs::current_path(root_ / "cwd");
  EXPECT_EQ(webapp::downloads_folder(app_), "./Downloads");
  EXPECT_TRUE(fs::is_directory(root_ / "cwd" / "Downloads"));

  // A folder that cannot be made is no reason to refuse the download.
  std::ofstream(root_ / "file") << "x";
  app_.set_downloads_dir(std::string((root_ / "file" / "Dl").string()));
  shell::DownloadEvent ev = started("report.pdf", "https://www.zelvio.com/f/report.pdf");
  EXPECT_EQ(ev.destination, (root_ / "file" / "Dl" / "report.pdf").string());
}

TEST_F(DownloadHook, DownloadsRunningTogetherGetDifferentNamesUntilTheyEnd) {
  const fs::path dl = root_ / "Dl";
  app_.set_downloads_dir(dl.string());
  // Neither file exists yet when the second download starts.
  shell::DownloadEvent a = started("/tmp/report.pdf", "https://www.zelvio.com/f/report.pdf");
  shell::DownloadEvent b = started("/tmp/report.pdf", "https://www.zelvio.com/f/report.pdf");
  EXPECT_EQ(a.destination, (dl / "report.pdf").string());
  EXPECT_EQ(b.destination, (dl / "report (1).pdf").string());

  // The first one failed and left nothing: its name is free again.
  finished(a.destination, false);
  shell::DownloadEvent c = started("report.pdf", "https://www.zelvio.com/f/report.pdf");
  EXPECT_EQ(c.destination, (dl / "report.pdf").string());

  ASSERT_EQ(app_.notifications().size(), 1u);
  EXPECT_EQ(app_.notifications()[0].title, "Zelvio Drive download failed");
  EXPECT_EQ(app_.notifications()[0].body, "Could not download report.pdf");
}

// Desktops with the user folders switched off name the home folder itself as Downloads (also
// through a link): a page must never write a start-up file there.
TEST_F(DownloadHook, TheHomeFolderAsDownloadsFolderMeansHomeDownloads) {
  const fs::path home = root_ / "home";
  fs::create_directories(home);
  fs::create_directory_symlink(home, root_ / "home-link");
  setenv("HOME", home.c_str(), 1);
  for (const fs::path& known : {home, root_ / "home-link"}) {
    app_.set_downloads_dir(known.string());
    EXPECT_EQ(webapp::downloads_folder(app_), (home / "Downloads").string()) << known;
    shell::DownloadEvent ev = started(".profile", "https://www.zelvio.com/f/.profile");
    EXPECT_EQ(ev.destination, (home / "Downloads" / "_profile").string()) << known;
    finished(ev.destination, false);
  }
}

// The engine reports the end with the absolute path of the file; a download started in the
// ./Downloads fallback still gives its name back.
TEST_F(DownloadHook, NamesAreReleasedWhateverFolderTheDownloadEndedIn) {
  app_.set_downloads_dir(shell::Error{"no Downloads user folder"});
  unsetenv("HOME");
  fs::create_directories(root_ / "cwd");
  fs::current_path(root_ / "cwd");
  const fs::path dl = fs::current_path() / "Downloads";
  shell::DownloadEvent a = started("report.pdf", "https://www.zelvio.com/f/report.pdf");
  EXPECT_EQ(a.destination, (dl / "report.pdf").string());
  finished((dl / "report.pdf").string(), false);
  shell::DownloadEvent b = started("report.pdf", "https://www.zelvio.com/f/report.pdf");
  EXPECT_EQ(b.destination, (dl / "report.pdf").string());
  // Also when the end names the file through the relative folder.
  finished("./Downloads/report.pdf", false);
  shell::DownloadEvent c = started("report.pdf", "https://www.zelvio.com/f/report.pdf");
  EXPECT_EQ(c.destination, (dl / "report.pdf").string());
}

TEST_F(DownloadHook, EndedDownloadsAreAnnouncedAndAFailingNotificationIsIgnored) {
  app_.set_downloads_dir((root_ / "Dl").string());
  finished((root_ / "Dl" / "photo.jpg").string(), true);
  finished(std::nullopt, false);
  app_.fail_notify("no notification service");
  finished((root_ / "Dl" / "x.bin").string(), true);
  app_.fail_notify(std::nullopt);
  finished((root_ / "Dl" / "y.bin").string(), true);

  // The refused one is recorded by the fake desktop too; the hook just went on.
  auto shown = app_.notifications();
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0].title, "Zelvio Drive download complete");
  EXPECT_EQ(shown[0].body, "photo.jpg saved to Downloads");
  EXPECT_EQ(shown[1].title, "Zelvio Drive download failed");
  EXPECT_EQ(shown[1].body, "Could not download file");
  EXPECT_EQ(shown[2].body, "x.bin saved to Downloads");
  EXPECT_EQ(shown[3].body, "y.bin saved to Downloads");
}

}  // namespace

// The download hook's sequence on the in-memory desktop, with real files: the Downloads folder
// it picks, names handed to downloads still running, and the notification at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/scratch.h"
#include "shell/fake/fake_shell.h"
#include "tray_base/tray.h"
#include "webapp_base/downloads.h"

namespace fs = std::filesystem;

namespace {

class DownloadHook : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) home_ = h;
    old_cwd_ = fs::current_path();
    app_.add_plugin({"notification", {}, {}});  // as webapp::assemble registers it
  }
  void TearDown() override {
    if (home_) {
      setenv("HOME", home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    fs::current_path(old_cwd_);
  }

  shell::DownloadEvent started(const std::string& proposed, const std::string& url) {
    shell::DownloadEvent ev;
    ev.kind = shell::DownloadEvent::Kind::Started;
    ev.url = url;
    ev.destination = proposed;
    webapp::on_download(app_, "Zelvio Drive", view_, ev);
    return ev;
  }
  void progress(const std::string& dest, std::optional<double> fraction) {
    shell::DownloadEvent ev;
    ev.kind = shell::DownloadEvent::Kind::Progress;
    ev.url = "https://www.zelvio.com/f";
    ev.destination = dest;
    ev.fraction = fraction;
    webapp::on_download(app_, "Zelvio Drive", view_, ev);
  }
  void finished(const std::optional<std::string>& path, bool success) {
    shell::DownloadEvent ev;
    ev.kind = shell::DownloadEvent::Kind::Finished;
    ev.url = "https://www.zelvio.com/f";
    ev.destination = path;
    ev.success = success;
    webapp::on_download(app_, "Zelvio Drive", view_, ev);
  }

  const test_support::ScratchFolder scratch_{"zelvio-dlhook"};
  const fs::path& root_ = scratch_.path();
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
    // The name is kept: it lands in Downloads, never beside the real start-up file.
    EXPECT_EQ(ev.destination, (home / "Downloads" / ".profile").string()) << known;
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

TEST_F(DownloadHook, ProgressGoesToTheLauncherAndTooltipFewTimesAndIsClearedAtTheEnd) {
  const fs::path dl = root_ / "Dl";
  app_.set_downloads_dir(dl.string());
  shell::TraySpec tray_spec;
  tray_spec.id = tray::kTrayId;
  tray_spec.tooltip = "Zelvio Drive";
  ASSERT_TRUE(app_.create_tray(tray_spec).ok());
  auto* icon = app_.fake_tray(tray::kTrayId);
  using std::chrono_literals::operator""ms;

  const std::string a = *started("report.pdf", "https://www.zelvio.com/f/report.pdf").destination;
  progress(a, 0.0);
  EXPECT_EQ(icon->tooltip(), "Downloading report.pdf — 0 %");
  // Chunks within the same whole percent, or sooner than the gap, change nothing.
  progress(a, 0.004);
  app_.fake_clock().advance(300ms);
  progress(a, 0.009);
  progress(a, 0.42);
  EXPECT_EQ(icon->tooltip(), "Downloading report.pdf — 42 %");
  progress(a, 0.43);  // too soon after the last one shown
  EXPECT_EQ(icon->tooltip(), "Downloading report.pdf — 42 %");

  // A second download joins at once; the share is over both (0.43 and 0.10).
  const std::string b = *started("notes", "https://www.zelvio.com/f/notes").destination;
  progress(b, 0.10);
  EXPECT_EQ(icon->tooltip(), "Downloading 2 files — 26 %");
  finished(a, true);
  EXPECT_EQ(icon->tooltip(), "Downloading notes — 10 %");
  finished(b, true);
  EXPECT_EQ(icon->tooltip(), "Zelvio Drive");

  // The share over both counts the chunk that arrived too soon to be shown (0.43).
  const std::vector<std::optional<double>> sent = {0.0, 0.42, 0.265, 0.10, std::nullopt};
  ASSERT_EQ(app_.launcher_progress().size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(app_.launcher_progress()[i].has_value(), sent[i].has_value()) << i;
    if (sent[i]) {
      EXPECT_NEAR(*app_.launcher_progress()[i], *sent[i], 1e-9) << i;
    }
  }

  // A size that is not known shows the name alone and no share on the launcher.
  const std::string c = *started("big.iso", "https://www.zelvio.com/f/big.iso").destination;
  progress(c, std::nullopt);
  EXPECT_EQ(icon->tooltip(), "Downloading big.iso");
  EXPECT_EQ(app_.launcher_progress().back(), std::nullopt);
  finished(c, false);
  EXPECT_EQ(icon->tooltip(), "Zelvio Drive");
}

TEST_F(DownloadHook, CompletionOffersOpenAndShowInFolderForTheSavedFileOnly) {
  const fs::path dl = root_ / "Dl";
  app_.set_downloads_dir(dl.string());
  app_.add_plugin({"opener", {}, {}});
  const std::string saved =
      *started("report.pdf", "https://www.zelvio.com/f/report.pdf").destination;
  std::ofstream(saved) << "pdf";
  finished(saved, true);
  ASSERT_EQ(app_.notifications().size(), 1u);
  EXPECT_EQ(app_.notifications()[0].title, "Zelvio Drive download complete");
  EXPECT_EQ(app_.notifications()[0].body, "report.pdf saved to Downloads");
  ASSERT_EQ(app_.notifications()[0].actions.size(), 2u);
  EXPECT_EQ(app_.notifications()[0].actions[0].label, "Open");
  EXPECT_EQ(app_.notifications()[0].actions[1].label, "Show in Folder");
  ASSERT_TRUE(app_.invoke_notification_action(0, webapp::kOpenAction));
  ASSERT_TRUE(app_.invoke_notification_action(0, webapp::kShowInFolderAction));
  EXPECT_EQ(app_.opened_files(), std::vector<std::string>{saved});
  EXPECT_EQ(app_.shown_in_folder(), std::vector<std::string>{saved});
  EXPECT_TRUE(app_.opened_urls().empty());

  // A failure, a path outside the Downloads folder and a file replaced by a link offer nothing
  // that could open it.
  finished(saved, false);
  finished((root_ / "elsewhere.pdf").string(), true);
  EXPECT_TRUE(app_.notifications()[1].actions.empty());
  EXPECT_TRUE(app_.notifications()[2].actions.empty());
  fs::remove(saved);
  fs::create_symlink("/etc/passwd", saved);
  finished(saved, true);
  // Not the file that was saved: no Open on it.
  EXPECT_FALSE(app_.invoke_notification_action(3, webapp::kOpenAction));
  EXPECT_EQ(app_.opened_files().size(), 1u);

  // Where the service shows no actions, the text alone.
  app_.set_notification_actions_supported(false);
  finished(saved, true);
  EXPECT_EQ(app_.notifications()[4].body, "report.pdf saved to Downloads");
  EXPECT_TRUE(app_.notifications()[4].actions.empty());
}

// A launcher, a program or an installer the page sent (by content or by name) is only shown in
// its folder, never opened; names are shown without controls or direction overrides, in the
// notification and in the tray's tooltip alike.
TEST_F(DownloadHook, ProgramsAreOnlyShownInTheirFolderAndNamesShowPlainly) {
  const fs::path dl = root_ / "Dl";
  app_.set_downloads_dir(dl.string());
  app_.add_plugin({"opener", {}, {}});
  struct Case {
    const char* name;
    const char* content;
  };
  const Case programs[] = {
      {"report.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n"},
      {"invoice.pdf", "#!/bin/sh\necho\n"},
      {"setup.exe", "MZ\x90"},
      {"tool.deb", "!<arch>\ndebian-binary"},
      {"game.jar", "PK\x03\x04"},
  };
  std::size_t n = 0;
  for (const Case& c : programs) {
    const std::string saved =
        *started(c.name, std::string("https://www.zelvio.com/f/") + c.name).destination;
    std::ofstream(saved, std::ios::binary) << c.content;
    finished(saved, true);
    ASSERT_EQ(app_.notifications().size(), n + 1) << c.name;
    const auto actions = app_.notifications()[n].actions;
    ASSERT_EQ(actions.size(), 1u) << c.name;
    EXPECT_EQ(actions[0].id, webapp::kShowInFolderAction) << c.name;
    EXPECT_EQ(actions[0].label, "Show in Folder") << c.name;
    // An Open asked for all the same (a stale or forged action) opens nothing.
    (void)app_.invoke_notification_action(n, webapp::kOpenAction);
    ++n;
  }
  EXPECT_TRUE(app_.opened_files().empty());

  // A document that became a program after the notification went up is not opened either.
  const std::string doc = *started("notes.txt", "https://www.zelvio.com/f/notes.txt").destination;
  std::ofstream(doc) << "notes\n";
  finished(doc, true);
  ASSERT_EQ(app_.notifications()[n].actions.size(), 2u);
  std::ofstream(doc, std::ios::trunc) << "#!/bin/sh\n";
  (void)app_.invoke_notification_action(n, webapp::kOpenAction);
  EXPECT_TRUE(app_.opened_files().empty());
  ++n;

  // A right-to-left override and a line break in the name.
  shell::TraySpec tray_spec;
  tray_spec.id = tray::kTrayId;
  tray_spec.tooltip = "Zelvio Drive";
  ASSERT_TRUE(app_.create_tray(tray_spec).ok());
  const std::string tricky =
      "invoice\xE2\x80\xAE"
      "fdp\n.exe";
  const std::string saved = *started(tricky, "https://www.zelvio.com/f/x").destination;
  progress(saved, 0.5);
  EXPECT_EQ(app_.fake_tray(tray::kTrayId)->tooltip(), "Downloading invoicefdp.exe — 50 %");
  std::ofstream(saved) << "MZ";
  finished(saved, true);
  EXPECT_EQ(app_.notifications()[n].body, "invoicefdp.exe saved to Downloads");
}

}  // namespace

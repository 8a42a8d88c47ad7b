// A download through the front and the download hook on the in-memory desktop, with the
// Downloads folder spelled as the system spells it: its parents hold dots and blanks, and on
// Windows the front joins the folder and the name with "\".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/platform.h"
#include "common/scratch.h"
#include "shell/fake/fake_shell.h"
#include "tray_base/tray.h"
#include "webapp_base/downloads.h"

namespace fs = std::filesystem;

namespace {

TEST(DownloadPaths, ATakenNameIsNumberedInTheFolderAndShownByItsName) {
  const test_support::ScratchFolder scratch("zelvio-dlpaths");
  const fs::path users = scratch / "Users";
  const fs::path folder = users / "john.smith" / "My Downloads";
  fs::create_directories(folder);
  std::ofstream(folder / "report.final.pdf") << "taken";
  std::ofstream(folder / "notes") << "taken";

  shell::fake::FakeApp app;
  app.add_plugin({"notification", {}, {}});
  app.set_downloads_dir(shell::utf8_of(folder));
  shell::TraySpec tray_spec;
  tray_spec.id = tray::kTrayId;
  tray_spec.tooltip = "Zelvio Drive";
  ASSERT_TRUE(app.create_tray(tray_spec).ok());
  shell::WebViewHooks hooks;
  hooks.on_download = [&app](shell::WebView& view, shell::DownloadEvent& ev) {
    webapp::on_download(app, "Zelvio Drive", view, ev);
  };
  shell::fake::FakeWebView view{app, "main", "index.html", hooks};

  const std::string url = "https://www.zelvio.com/f/report.final.pdf";
  const std::string dest = view.fire_download_destination(url, "report.final.pdf");
  EXPECT_EQ(shell::path_from_utf8(dest), folder / "report.final (1).pdf");
  EXPECT_EQ(shell::path_from_utf8(
                view.fire_download_destination("https://www.zelvio.com/f/notes", "notes")),
            folder / "notes (1)");
  // Only the Downloads folder's own parents exist: no folder is made from a cut-up path.
  std::size_t entries = 0;
  for (const auto& e : fs::recursive_directory_iterator(users)) {
    EXPECT_TRUE(e.path() == users / "john.smith" || e.path() == folder ||
                e.path().parent_path() == folder)
        << shell::utf8_of(e.path());
    ++entries;
  }
  EXPECT_GT(entries, 0u);

  shell::DownloadEvent progress;
  progress.kind = shell::DownloadEvent::Kind::Progress;
  progress.url = url;
  progress.destination = dest;
  progress.fraction = 0.5;
  view.fire_download(progress);
  EXPECT_EQ(app.fake_tray(tray::kTrayId)->tooltip(), "Downloading report.final (1).pdf — 50 %");

  shell::DownloadEvent finished;
  finished.kind = shell::DownloadEvent::Kind::Finished;
  finished.url = url;
  finished.destination = dest;
  finished.success = true;
  view.fire_download(finished);
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0].body, "report.final (1).pdf saved to Downloads");
}

}  // namespace

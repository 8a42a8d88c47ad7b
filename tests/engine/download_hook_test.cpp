// Downloads through the real web engine and the program's download hook: where the files land
// in the Downloads folder, and the notifications a real notification service receives.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "common/files.h"
#include "common/process.h"
#include "engine/page_scripts_fixture.h"
#include "engine/support/tray_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::wait_until;
using namespace std::chrono_literals;
using pagetest::eval;

std::unique_ptr<tray_test::MockService>& notifications() {
  static std::unique_ptr<tray_test::MockService> daemon;
  return daemon;
}

fs::path downloads() {
  return fs::path(std::getenv("HOME")) / "Downloads";
}

std::string listing();

// dbusmock logs each call as: Notify "<app>" <replaces> "<icon>" "<summary>" "<body>" ...
bool notified(const std::string& summary, const std::string& body) {
  std::string needle = "\"" + summary + "\" \"" + body + "\"";
  auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (notifications()->log().find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "no notification " << needle << "\n" << notifications()->log() << listing();
  return false;
}

std::string listing() {
  std::string out = "\nDownloads:";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(downloads(), ec))
    out += " [" + e.path().filename().string() + "]";
  return out;
}

// Starts a download the way the service's page does: a link with a download name.
void download(const std::string& href, const std::string& name) {
  ASSERT_EQ(eval("(function () { var a = document.createElement('a'); a.href = '" + href +
                 "'; a.download = '" + name +
                 "'; document.body.appendChild(a); a.click(); a.remove(); return true; })()"),
            true);
}

TEST(DownloadHook, SavesIntoDownloadsWithFreeNamesAndAnnouncesEach) {
  const std::string fixture = read_file(pagetest::fixture_dir() + "/report.pdf");
  download("report.pdf", "report.pdf");
  ASSERT_TRUE(notified("Zelvio Drive download complete", "report.pdf saved to Downloads"));
  EXPECT_EQ(read_file(downloads() / "report.pdf"), fixture);

  // The same name again must not replace the first file.
  download("report.pdf", "report.pdf");
  ASSERT_TRUE(notified("Zelvio Drive download complete", "report (1).pdf saved to Downloads"));
  EXPECT_EQ(read_file(downloads() / "report (1).pdf"), fixture);
  EXPECT_EQ(read_file(downloads() / "report.pdf"), fixture);
}

TEST(DownloadHook, FolderOccupyingTheNameIsSkipped) {
  fs::create_directories(downloads() / "folder.pdf");
  download("report.pdf", "folder.pdf");
  ASSERT_TRUE(notified("Zelvio Drive download complete", "folder (1).pdf saved to Downloads"));
  EXPECT_TRUE(fs::is_regular_file(downloads() / "folder (1).pdf"));
  EXPECT_TRUE(fs::is_directory(downloads() / "folder.pdf"));
}

TEST(DownloadHook, HostileNameStaysInsideDownloads) {
  fs::create_directories(downloads());
  // Where "../../.bashrc" would land if it were followed from the Downloads folder.
  const fs::path escaped = downloads() / ".." / ".." / ".bashrc";
  std::ofstream(escaped) << "original";
  std::set<fs::path> before;
  for (const auto& e : fs::directory_iterator(downloads())) before.insert(e.path());
  const std::size_t log_at = notifications()->log().size();  // only what comes after the start
  auto new_notifications = [&] { return notifications()->log().substr(log_at); };

  download("report.pdf", "../../.bashrc");
  auto until = std::chrono::steady_clock::now() + 60s;
  while (new_notifications().find("Notify ") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(new_notifications().find("Notify "), std::string::npos) << "the download never ended";

  EXPECT_EQ(read_file(escaped), "original");
  // Exactly one new entry, a regular file directly in the Downloads folder, announced by name.
  std::vector<fs::path> added;
  for (const auto& e : fs::directory_iterator(downloads())) {
    if (!before.count(e.path())) added.push_back(e.path());
  }
  ASSERT_EQ(added.size(), 1u) << listing();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(added[0]))) << added[0];
  EXPECT_EQ(read_file(added[0]), read_file(pagetest::fixture_dir() + "/report.pdf"));
  EXPECT_NE(new_notifications().find("\"Zelvio Drive download complete\" \"" +
                                     added[0].filename().string() + " saved to Downloads\""),
            std::string::npos)
      << new_notifications();
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

std::unique_ptr<tray_test::MockService>& file_manager() {
  static std::unique_ptr<tray_test::MockService> manager;
  return manager;
}

std::string launcher_recording() {
  return tray_test::work_dir() + "/launcher-entry.log";
}

// A recorder of the launcher-entry signal (line-buffered, so each signal is in the file at
// once) and a file manager that shows items, both up before the program starts.
bool start_recorder_and_file_manager(pagetest::Child& monitor) {
  int fd = ::open(launcher_recording().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool started =
      monitor.start({"stdbuf", "-oL", "dbus-monitor", "--session",
                     "type='signal',interface='com.canonical.Unity.LauncherEntry'"},
                    fd);
  ::close(fd);
  if (!started || !wait_until([] { return !read_file(launcher_recording()).empty(); }, 60s))
    return false;
  file_manager() = tray_test::MockService::start(
      {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
       "org.freedesktop.FileManager1"},
      "org.freedesktop.FileManager1", tray_test::work_dir() + "/file-manager.log");
  return file_manager() &&
         std::system(
             "gdbus call --session --dest org.freedesktop.FileManager1 --object-path "
             "/org/freedesktop/FileManager1 --method org.freedesktop.DBus.Mock.AddMethod "
             "org.freedesktop.FileManager1 ShowItems ass '' '' >/dev/null") == 0;
}

TEST(DownloadHook, ProgressReachesTheLauncherAndShowInFolderReachesTheFileManager) {
  const std::string recording = launcher_recording();
  auto& manager = file_manager();
  download("report.pdf", "progress.pdf");
  ASSERT_TRUE(notified("Zelvio Drive download complete", "progress.pdf saved to Downloads"));
  // Shown while it ran, taken away at the end: the last word on visibility is false.
  ASSERT_TRUE(wait_until(
      [&] {
        const std::string log = read_file(recording);
        return log.rfind("boolean false") != std::string::npos &&
               log.rfind("boolean false") > log.rfind("boolean true");
      },
      60s))
      << read_file(recording);
  const std::string log = read_file(recording);
  EXPECT_NE(log.find("path=/com/zelvio/pagetest/LauncherEntry; "
                     "interface=com.canonical.Unity.LauncherEntry; member=Update"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("string \"application://com.zelvio.pagetest.desktop\""), std::string::npos);
  EXPECT_NE(log.find("boolean true"), std::string::npos) << log;

  // The notification offers the actions; the user picks "Show in Folder" on it (the service
  // numbers its notifications from 1).
  const std::string notes = notifications()->log();
  EXPECT_NE(notes.find("[\"open\", \"Open\", \"show-in-folder\", \"Show in Folder\"]"),
            std::string::npos)
      << notes;
  const std::string id = std::to_string(count(notes, "Notify "));
  ASSERT_EQ(std::system(("gdbus call --session --dest org.freedesktop.Notifications --object-path "
                         "/org/freedesktop/Notifications --method "
                         "org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.Notifications "
                         "ActionInvoked us \"[<<uint32 " +
                         id + ">>, <'show-in-folder'>]\" >/dev/null")
                            .c_str()),
            0);
  const std::string uri = "file://" + (downloads() / "progress.pdf").string();
  EXPECT_TRUE(wait_until(
      [&] { return manager->log().find("ShowItems [\"" + uri + "\"]") != std::string::npos; }, 60s))
      << manager->log();
}

}  // namespace

int main(int argc, char** argv) {
  // The window's download hook is the program's own (from the main window's description).
  // A service that shows actions, as most desktops' do.
  notifications() = tray_test::MockService::start(
      {"--template", "notification_daemon", "-p",
       R"({"capabilities": "body body-markup actions"})"},
      "org.freedesktop.Notifications", tray_test::work_dir() + "/download-notify.log");
  if (!notifications()) return 1;
  pagetest::Child monitor;
  if (!start_recorder_and_file_manager(monitor)) {
    std::fputs("no launcher-entry recorder or file manager\n", stderr);
    return 1;
  }
  int rc = pagetest::run(argc, argv, {});
  notifications().reset();
  file_manager().reset();
  return rc;
}

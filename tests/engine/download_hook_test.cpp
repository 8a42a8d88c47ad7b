// Downloads through the real web engine and the program's download hook: where the files land
// in the Downloads folder, and the notifications a real notification service receives.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "engine/page_scripts_fixture.h"
#include "engine/support/tray_support.h"
#include "webapp_base/downloads.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pagetest::eval;

constexpr const char* kProduct = "Zelvio Drive";

std::unique_ptr<tray_test::MockService>& notifications() {
  static std::unique_ptr<tray_test::MockService> daemon;
  return daemon;
}

fs::path downloads() {
  return fs::path(std::getenv("HOME")) / "Downloads";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string listing();

// dbusmock logs each call as: Notify "<app>" <replaces> "<icon>" "<summary>" "<body>" ...
bool notified(const std::string& summary, const std::string& body) {
  std::string needle = "\"" + summary + "\" \"" + body + "\"";
  auto until = std::chrono::steady_clock::now() + 30s;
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
  const fs::path outside = fs::path(std::getenv("HOME")) / ".bashrc";
  std::ofstream(outside) << "original";
  auto count = [] {
    std::string log = notifications()->log();
    std::size_t n = 0;
    for (auto at = log.find("Notify "); at != std::string::npos; at = log.find("Notify ", at + 1)) {
      ++n;
    }
    return n;
  };
  const std::size_t before = count();
  download("report.pdf", "../../.bashrc");
  auto until = std::chrono::steady_clock::now() + 30s;
  while (count() == before && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(count(), before) << "the download never ended";
  EXPECT_NE(notifications()->log().find("download complete"), std::string::npos);
  EXPECT_EQ(read_file(outside), "original");
  // Whatever the engine made of the name, the file is a plain entry of the Downloads folder.
  for (const auto& e : fs::directory_iterator(downloads())) {
    EXPECT_EQ(e.path().parent_path(), downloads());
  }
}

}  // namespace

int main(int argc, char** argv) {
  pagetest::harness().on_download = [](shell::App& app, shell::WebView& view,
                                       shell::DownloadEvent& event) {
    webapp::on_download(app, kProduct, view, event);
  };
  notifications() = tray_test::MockService::start({"--template", "notification_daemon"},
                                                  "org.freedesktop.Notifications",
                                                  tray_test::work_dir() + "/download-notify.log");
  if (!notifications()) return 1;
  int rc = pagetest::run(argc, argv, false);
  notifications().reset();
  return rc;
}

// The engine's web processes run in its sandbox: the process that runs a page's code sees a
// file system of its own, made of what the engine exposes (its runtime files, fonts), and not
// the user's files. Seen from outside through /proc/<pid>/root, the root folder of the process
// as it sees it. The program's other engine tests (loading pages, saving cookies, downloads)
// run with the sandbox on as well.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/page_scripts_fixture.h"
#include "shell/gtk/sandbox.h"

namespace {

namespace fs = std::filesystem;
using pagetest::eval;

// A file only the user's own programs should read.
fs::path secret_file() {
  return fs::path(std::getenv("HOME")) / ".ssh" / "id_test_secret";
}

std::string field(const fs::path& stat_file, int index) {
  std::ifstream in(stat_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (comm) state ppid ...": the name may hold blanks, so count after its ")".
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(text.substr(close + 2));
  std::string word;
  for (int i = 0; i <= index && rest >> word; ++i) {
  }
  return word;
}

// Whether `pid` descends from this process.
bool descends_from_us(pid_t pid) {
  for (int depth = 0; depth < 16 && pid > 1; ++depth) {
    pid = static_cast<pid_t>(std::atoi(field("/proc/" + std::to_string(pid) + "/stat", 1).c_str()));
    if (pid == ::getpid()) return true;
  }
  return false;
}

// This program's web processes.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(e.path() / "comm");
    std::string c;
    std::getline(comm, c);
    if (c.rfind("WebKitWebProces", 0) != 0) continue;
    const pid_t pid = std::atoi(name.c_str());
    if (descends_from_us(pid)) found.push_back(pid);
  }
  return found;
}

TEST(Sandbox, APagesWebProcessSeesNoneOfTheUsersFiles) {
  if (const auto& reason = shell::gtk::sandbox_unavailable_reason()) {
    // A machine that calls itself a Flatpak leaves confinement to the Flatpak, by design (and
    // the program says so); anywhere else bubblewrap runs in the tests' namespaces, so a
    // sandbox that cannot start is a failure.
    if (std::filesystem::exists("/.flatpak-info")) {
      std::fprintf(stderr, "not checked: %s\n", reason->c_str());
      return;
    }
    FAIL() << "the sandbox cannot start here: " << *reason;
  }
  ASSERT_TRUE(fs::exists(secret_file()));
  // A page is shown, so its web process runs.
  ASSERT_TRUE(pagetest::wait_for("document.readyState === 'complete'"));
  EXPECT_EQ(eval("1 + 1"), 2);
  const auto pids = web_processes();
  ASSERT_FALSE(pids.empty()) << "no web process found";
  for (pid_t pid : pids) {
    const fs::path root = "/proc/" + std::to_string(pid) + "/root";
    // Its own view: the system's programs are there (read-only) ...
    EXPECT_TRUE(fs::exists(root / "usr/lib")) << pid;
    // ... the user's files are not.
    EXPECT_FALSE(fs::exists(root / secret_file().relative_path())) << pid;
    EXPECT_FALSE(fs::exists(root / fs::path(std::getenv("HOME")).relative_path() / ".ssh")) << pid;
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::create_directories(secret_file().parent_path());
  std::ofstream(secret_file()) << "not for web pages\n";
  return pagetest::run(argc, argv, {});
}

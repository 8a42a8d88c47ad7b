// Shared by the engine tests of the main window: one application whose one visible window
// "main" is built from the program's own main-window description (webapp::main_window_spec:
// its scripts, user agent and the four hooks, which run as they are), showing the fixture pages
// of tests/engine/page_scripts_pages/ from a loopback stand-in of the service
// (tests/engine/support/page_server.py). The event loop runs on the main thread; the test cases
// run on a worker thread and talk to the page through the web view.
//
// A test file includes this header and ends with PAGE_SCRIPTS_TEST_MAIN(options...), the
// members of pagetest::Options, e.g. PAGE_SCRIPTS_TEST_MAIN(.window_manager = true).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/build_config.h"
#include "common/process.h"
#include "common/product.h"
#include "shell/shell.h"
#include "webapp_base/chrome_actions.h"
#include "webapp_base/host_preference.h"
#include "webapp_base/main_window.h"
#include "webapp_base/page_scripts.h"
#include "webapp_base/session.h"

extern char** environ;

namespace pagetest {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The product's title: window searches and notifications use it.
inline constexpr const char* kTitle = "Zelvio Drive";

struct Options {
  // Minimise and maximise need a window manager; a bare X server ignores them.
  bool window_manager = false;
  // The service's host names resolve to the loopback server: the program re-runs itself in a
  // private mount namespace over a hosts file of its own (the machine's files stay untouched).
  bool service_hosts = false;
  // False: chrome actions are recorded and cancelled before the program's hook performs them
  // (for the tests of what the page sends).
  bool perform_chrome_actions = true;
  // A window-event handler of the test's own (shortcuts, closes), registered with the builder.
  shell::WindowEventFn on_window_event = nullptr;
};

// A child process ended (by its id) when the owner goes.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Starts `argv`; its standard output goes to `out_fd` when that is not -1.
  bool start(const std::vector<std::string>& argv, int out_fd = -1) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out_fd != -1) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int rc = posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct Harness {
  shell::App* app = nullptr;
  Options options;
  std::string base;  // "http://127.0.0.1:<port>/"
  // The start address the hooks share (SharedStartUrl); default: the fixture page. Set before
  // run(), called once the server's address is known.
  std::function<std::string()> start_url;
  std::mutex mu;
  std::vector<std::string> navigations;  // every address the navigation hook saw
  std::vector<std::string> actions;      // the chrome actions among them
  std::vector<bool> action_gestures;     // for each action: whether the user started it
};

inline Harness& harness() {
  static Harness h;
  return h;
}

inline shell::WebView& view() {
  return *harness().app->web_view("main");
}

// Runs an expression in the top document and answers its value as JSON (null on failure, with
// the failure reported to the current test).
inline Json eval(const std::string& js) {
  shell::Result<std::string> r = view().evaluate_script_result(js);
  if (!r.ok()) {
    ADD_FAILURE() << "script failed: " << r.error() << "\n  in: " << js;
    return nullptr;
  }
  if (r->empty()) return nullptr;
  try {
    return Json::parse(*r);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not JSON: " << *r;
    return nullptr;
  }
}

// Polls an expression until it is true, with a generous bound.
inline bool wait_for(const std::string& js, std::chrono::milliseconds bound = 60s) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    shell::Result<std::string> r = view().evaluate_script_result("!!(" + js + ")");
    if (r.ok() && *r == "true") return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Waits until everything the page queued so far (timers, scheduled navigations) has run: a
// navigation scheduled by a script starts before a later timer fires, and its policy question
// reaches the host before the answer to any later script.
inline void settle() {
  static int round = 0;
  ++round;
  std::string flag = "window.__fixtureSettled" + std::to_string(round);
  eval("setTimeout(function(){" + flag + "=true;}, 30), true");
  EXPECT_TRUE(wait_for(flag)) << "the page never settled";
}

inline std::vector<std::string> actions() {
  std::lock_guard lock(harness().mu);
  return harness().actions;
}

inline void clear_actions() {
  std::lock_guard lock(harness().mu);
  harness().actions.clear();
  harness().action_gestures.clear();
}

inline std::vector<bool> action_gestures() {
  std::lock_guard lock(harness().mu);
  return harness().action_gestures;
}

// Runs a shell command (xdotool and friends) and answers its standard output.
inline std::string command_output(const std::string& cmd) {
  std::string out = test_support::run_tool(cmd);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline std::string fixture_dir() {
  return std::string(ZELVIO_SOURCE_DIR) + "/tests/engine/page_scripts_pages";
}

// The base address with `host` in place of 127.0.0.1 (a name the hosts file sends there).
inline std::string on_host(const std::string& host, const std::string& path) {
  std::string b = harness().base;
  b.replace(b.find("127.0.0.1"), std::string("127.0.0.1").size(), host);
  return b + (path.empty() || path[0] != '/' ? path : path.substr(1));
}

// Serves the fixture pages on a free loopback port; answers the base address.
inline std::string start_server(Child& server) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  if (!server.start(
          {"/usr/bin/python3", "-u",
           std::string(ZELVIO_SOURCE_DIR) + "/tests/engine/support/page_server.py", fixture_dir()},
          fds[1])) {
    return {};
  }
  close(fds[1]);
  // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  auto at = line.find("(http://");
  auto end = line.find(')', at);
  if (at == std::string::npos || end == std::string::npos) return {};
  return line.substr(at + 1, end - at - 1);
}

// Re-runs this program in a private mount namespace whose /etc/hosts sends the service's and
// the vendor's host names to 127.0.0.1, the way the end-to-end tests reach their stand-in (on
// a loopback of the test's own: tests/run-x11.sh runs it in a network namespace of its own).
// Returns only when already inside; otherwise this process becomes the re-run one, or ends with
// a message when the namespace cannot be made.
inline void enter_service_namespace(char** argv) {
  if (std::getenv("ZELVIO_ENGINE_IN_NS")) return;
  const char* work = std::getenv("ZELVIO_TEST_WORK");
  if (!work) {
    std::fputs("run under tests/run-x11.sh\n", stderr);
    std::exit(1);
  }
  const std::string hosts = std::string(work) + "/hosts";
  {
    std::ifstream system_hosts("/etc/hosts");
    std::ofstream out(hosts);
    out << system_hosts.rdbuf() << "\n";
    const webapp::ServiceDomains& d = test_product::domains();
    for (const std::string& host : {d.global_host, d.global_domain, d.china_host, d.china_domain,
                                    "account." + d.vendor_domain, d.vendor_domain}) {
      out << "127.0.0.1 " << host << "\n";
    }
  }
  ::setenv("ZELVIO_ENGINE_IN_NS", "1", 1);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> words = {"unshare",
                                    "-m",
                                    "--propagation",
                                    "private",
                                    "--",
                                    "/bin/sh",
                                    "-c",
                                    "mount --bind \"$0\" /etc/hosts && exec \"$@\"",
                                    hosts,
                                    self};
  for (char** a = argv + 1; *a; ++a) words.push_back(*a);
  std::vector<char*> args;
  for (auto& w : words) args.push_back(w.data());
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  std::perror("unshare");
  std::exit(1);
}

// Waits until a window manager has announced itself on the root window.
inline bool wait_for_window_manager() {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    if (std::system("wmctrl -m >/dev/null 2>&1") == 0) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

inline shell::Status create_main_window(shell::App& app) {
  Harness& h = harness();
  webapp::init_session(app);
  app.manage(std::make_shared<webapp::ServiceDomains>(test_product::domains()));
  auto start_url =
      std::make_shared<webapp::SharedStartUrl>(h.start_url ? h.start_url() : h.base + "index.html");
  app.manage(start_url);
  shell::WindowSpec spec = webapp::main_window_spec(app, kTitle, start_url);
  // The fixture page instead of the built-in loading page, and shown at once: a window never
  // shown gets no animation frames.
  spec.first_page = h.base + "index.html";
  spec.visible = true;
  // The program's navigation hook runs as it is; the fixture only looks on (and, for the tests
  // of what the page sends, keeps chrome actions from being performed).
  spec.hooks.on_navigation =
      [program = spec.hooks.on_navigation](const shell::NavigationRequest& request) {
        // The engine asks again when a main frame's response is in: one entry per navigation.
        if (request.main_frame) return program(request);
        const std::string& url = request.url;
        {
          std::lock_guard lock(harness().mu);
          harness().navigations.push_back(url);
          if (auto action = webapp::chrome_action_from_url(url)) {
            harness().actions.push_back(*action);
            harness().action_gestures.push_back(request.user_gesture);
            if (!harness().options.perform_chrome_actions) return shell::NavigationDecision::Cancel;
          }
        }
        return program(request);
      };
  shell::Result<shell::Window*> w = app.create_window(std::move(spec));
  if (!w.ok()) return shell::err(w.error());
  return {};
}

inline int run(int argc, char** argv, Options options) {
  if (options.service_hosts) enter_service_namespace(argv);
  testing::InitGoogleTest(&argc, argv);
  Harness& h = harness();
  h.options = options;

  Child window_manager;
  if (options.window_manager) {
    if (!window_manager.start({"openbox", "--sm-disable"}) || !wait_for_window_manager()) {
      std::fputs("no window manager\n", stderr);
      return 1;
    }
  }
  Child server;
  h.base = start_server(server);
  if (h.base.empty()) {
    std::fputs("cannot start the fixture server\n", stderr);
    return 1;
  }

  std::unique_ptr<shell::Builder> builder = shell::make_platform_builder(argc, argv);
  builder->plugin(shell::Plugin{"opener", nullptr, {}});
  builder->plugin(shell::Plugin{"notification", nullptr, {}});
  builder->setup(create_main_window);
  if (options.on_window_event) builder->on_window_event(options.on_window_event);
  shell::BuildConfig config;
  config.product_name = kTitle;
  config.identifier = "com.zelvio.pagetest";
  config.page_assets = zelvio::make_build_config().page_assets;  // the program's own pages
  shell::Result<shell::App*> built = builder->build(config);
  if (!built.ok()) {
    std::fprintf(stderr, "build: %s\n", built.error().c_str());
    return 1;
  }
  h.app = *built;

  int result = 1;
  std::thread tests([&] {
    if (!wait_for("document.readyState === 'complete' && location.pathname === '/index.html' && "
                  "document.getElementById('zelvio-win-chrome') && window.frames.length === 1 && "
                  "frames[0].document.readyState === 'complete'",
                  60s)) {
      std::fputs("the fixture page never loaded\n", stderr);
    } else {
      result = RUN_ALL_TESTS();
      // Each engine program is one test for CTest: a skipped case would pass unseen.
      if (int skipped = testing::UnitTest::GetInstance()->skipped_test_count(); skipped > 0) {
        std::fprintf(stderr, "%d test(s) skipped\n", skipped);
        result = 1;
      }
    }
    h.app->request_exit(0);
  });
  builder->run({});
  tests.join();
  return result;
}

}  // namespace pagetest

#define PAGE_SCRIPTS_TEST_MAIN(...)                                   \
  int main(int argc, char** argv) {                                   \
    return pagetest::run(argc, argv, pagetest::Options{__VA_ARGS__}); \
  }

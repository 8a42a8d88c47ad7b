// Shared by the page-script and chrome engine tests: one application with one visible window
// "main" whose web view carries the three page scripts and shows the fixture pages of
// tests/engine/page_scripts_pages/ from a loopback HTTP server. The event loop runs on the
// main thread; the test cases run on a worker thread and talk to the page through the web view.
//
// A test file includes this header and ends with PAGE_SCRIPTS_TEST_MAIN(with_window_manager).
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
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"
#include "webapp_base/chrome_actions.h"
#include "webapp_base/page_scripts.h"

extern char** environ;

namespace pagetest {

using namespace std::chrono_literals;
using Json = nlohmann::json;

inline constexpr const char* kTitle = "Zelvio page test";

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
  std::string base;  // "http://127.0.0.1:<port>/"
  std::mutex mu;
  std::vector<std::string> navigations;  // every address the navigation hook saw
  std::vector<std::string> actions;      // the chrome actions among them
  std::atomic<int> page_loads{0};
  // The web view's download hook, when a test wants one (set before run()).
  std::function<void(shell::App&, shell::WebView&, shell::DownloadEvent&)> on_download;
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
inline bool wait_for(const std::string& js, std::chrono::milliseconds bound = 20s) {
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
}

// Runs a shell command (xdotool and friends) and answers its standard output.
inline std::string command_output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline std::string fixture_dir() {
  return std::string(ZELVIO_SOURCE_DIR) + "/tests/engine/page_scripts_pages";
}

// Serves the fixture pages on a free loopback port; answers the base address.
inline std::string start_server(Child& server) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  if (!server.start({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "0",
                     "--directory", fixture_dir()},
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

inline shell::Status create_main_window(shell::App& app) {
  Harness& h = harness();
  shell::WindowSpec spec;
  spec.title = kTitle;
  spec.first_page = h.base + "index.html";
  spec.visible = true;  // a window never shown gets no animation frames
  spec.data_folder = std::string(std::getenv("HOME") ? std::getenv("HOME") : ".") + "/webview";
  spec.scripts = {{std::string(webapp::font_fix_script()), true},
                  {std::string(webapp::toolbar_hide_script()), true},
                  {std::string(webapp::window_chrome_script()), false}};
  // As the program does: every page-load event runs the three scripts again.
  spec.hooks.on_page_load = [](shell::WebView& v, const std::string&, shell::PageLoadEvent) {
    harness().page_loads++;
    (void)v.evaluate_script(std::string(webapp::font_fix_script()));
    (void)v.evaluate_script(std::string(webapp::toolbar_hide_script()));
    (void)v.evaluate_script(std::string(webapp::window_chrome_script()));
  };
  spec.hooks.on_navigation = [](const std::string& url) {
    std::lock_guard lock(harness().mu);
    harness().navigations.push_back(url);
    if (auto action = webapp::chrome_action_from_url(url)) {
      harness().actions.push_back(*action);
      return shell::NavigationDecision::Cancel;
    }
    return shell::NavigationDecision::Allow;
  };
  spec.hooks.on_new_window = [](const std::string&) {};
  if (h.on_download) {
    spec.hooks.on_download = [&app](shell::WebView& v, shell::DownloadEvent& ev) {
      harness().on_download(app, v, ev);
    };
  }
  shell::Result<shell::Window*> w = app.create_window(std::move(spec));
  if (!w.ok()) return shell::err(w.error());
  return {};
}

inline int run(int argc, char** argv, bool with_window_manager) {
  testing::InitGoogleTest(&argc, argv);
  Harness& h = harness();

  Child window_manager;
  if (with_window_manager) {
    // Minimise and maximise need a window manager; a bare X server ignores them.
    if (!window_manager.start({"openbox", "--sm-disable"})) {
      std::fputs("cannot start openbox\n", stderr);
      return 1;
    }
    std::this_thread::sleep_for(500ms);
  }
  Child server;
  h.base = start_server(server);
  if (h.base.empty()) {
    std::fputs("cannot start the fixture server\n", stderr);
    return 1;
  }

  std::unique_ptr<shell::Builder> builder = shell::make_platform_builder(argc, argv);
  builder->plugin(shell::Plugin{"notification", nullptr, {}});
  builder->setup(create_main_window);
  shell::BuildConfig config;
  config.product_name = kTitle;
  config.identifier = "com.zelvio.pagetest";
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
    }
    h.app->request_exit(0);
  });
  builder->run({});
  tests.join();
  return result;
}

}  // namespace pagetest

#define PAGE_SCRIPTS_TEST_MAIN(with_window_manager)        \
  int main(int argc, char** argv) {                        \
    return pagetest::run(argc, argv, with_window_manager); \
  }

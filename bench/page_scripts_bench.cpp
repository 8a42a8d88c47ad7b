// What the three page scripts cost the page's main thread on a busy page.
//
// A page that rewrites 1,000 nodes on every animation frame runs for a fixed time in a window
// without the scripts and in one with them, in turns, in the same run; for each turn the
// benchmark reads the CPU time of the web process's main thread (where the page's scripts,
// style and layout run), the frames the page drew, and every write to the scripts' style
// elements. Goal: under 5 % more main-thread time with the scripts, and no style rewrite.
//
//   page_scripts_bench [seconds per turn, default 10] [turns per variant, default 2]
// Run under a display (tests/run-x11.sh page_scripts_bench works).
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"
#include "webapp_base/page_scripts.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>busy</title></head>
<body>
<header class="zelvos-toolbar app"><div class="toolbar-view">toolbar</div></header>
<div id="pane" style="height:100vh;overflow:hidden"></div>
<script>
  var pane = document.getElementById('pane');
  for (var i = 0; i < 1000; i++) pane.appendChild(document.createElement('span'));
  window.bench = {frames: 0, writes: 0, done: false};
  // Every write to the text of one of the scripts' style elements.
  var ids = ['zelvio-win-font-fix', 'zelvio-win-toolbar-hide', 'zelvio-win-chrome-style'];
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      var t = r.target.nodeType === 1 ? r.target : r.target.parentNode;
      if (t && ids.indexOf(t.id) !== -1) window.bench.writes++;
    });
  }).observe(document, {childList: true, subtree: true, characterData: true});
  window.startBusy = function (ms) {
    var end = performance.now() + ms;
    window.bench.frames = 0;
    window.bench.writes = 0;
    (function frame(now) {
      if (performance.now() >= end) { window.bench.done = true; return; }
      window.bench.frames++;
      var spans = pane.children;
      for (var i = 0; i < spans.length; i++) spans[i].textContent = window.bench.frames + ':' + i;
      requestAnimationFrame(frame);
    })();
    return true;
  };
</script>
</body></html>
)HTML";

// Main-thread CPU time of a process, in milliseconds.
long main_thread_cpu_ms(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields after the name: state(3) ... utime(14) stime(15).
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

// The web processes that are children of this process.
std::set<int> web_processes() {
  std::set<int> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && name.rfind("WebKitWebProces", 0) == 0) out.insert(pid);
  }
  closedir(d);
  return out;
}

// bare: no scripts. styled: the scripts ran, then their observers were stopped, so only their
// styles and bar remain (what the chrome's CSS costs the page). scripts: as in the program.
enum class Variant { Bare, Styled, Scripts };
const char* name_of(Variant v) {
  return v == Variant::Bare ? "bare" : v == Variant::Styled ? "styled" : "scripts";
}

struct Turn {
  Variant variant = Variant::Bare;
  long cpu_ms = 0;
  int frames = 0;
  int writes = 0;
};

bool wait_true(shell::WebView& v, const std::string& js, std::chrono::seconds bound) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    auto r = v.evaluate_script_result("!!(" + js + ")");
    if (r.ok() && *r == "true") return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::optional<Turn> run_turn(shell::App& app, const std::string& page_url, Variant variant, int n,
                             int seconds) {
  const bool scripts = variant != Variant::Bare;
  std::string label = std::string(name_of(variant)) + "-" + std::to_string(n);
  shell::WindowSpec spec;
  spec.label = label;
  spec.title = "page scripts bench";
  spec.first_page = page_url;
  spec.visible = true;
  spec.data_folder = app.temp_dir() + "/page-scripts-bench-" + std::to_string(getpid());
  if (scripts) {
    spec.scripts = {{std::string(webapp::font_fix_script()), true},
                    {std::string(webapp::toolbar_hide_script()), true},
                    {webapp::window_chrome_script(), false}};
    spec.hooks.on_page_load = [](shell::WebView& v, const std::string&, shell::PageLoadEvent) {
      (void)v.evaluate_script(std::string(webapp::font_fix_script()));
      (void)v.evaluate_script(std::string(webapp::toolbar_hide_script()));
      (void)v.evaluate_script(webapp::window_chrome_script());
    };
  }
  spec.hooks.on_navigation = [](const shell::NavigationRequest&) {
    return shell::NavigationDecision::Allow;
  };
  std::set<int> before = web_processes();
  shell::Result<shell::Window*> w = app.create_window(std::move(spec));
  if (!w.ok()) {
    std::fprintf(stderr, "create window: %s\n", w.error().c_str());
    return std::nullopt;
  }
  shell::WebView& view = *(*w)->web_view();
  if (!wait_true(view, "window.startBusy && document.readyState === 'complete'", 60s)) {
    std::fputs("the page did not load\n", stderr);
    return std::nullopt;
  }
  std::set<int> after = web_processes();
  int pid = 0;
  for (int p : after)
    if (!before.count(p)) pid = p;
  if (pid == 0) {
    std::fputs("cannot find the window's web process\n", stderr);
    return std::nullopt;
  }
  if (variant == Variant::Styled) {
    (void)view.evaluate_script_result(
        "window.__zelvioBaseToolbarObserver.disconnect(); "
        "window.__zelvioWinChromeObserver.disconnect(); true");
  }
  std::this_thread::sleep_for(1s);  // let the load's own work settle before measuring
  Turn t;
  t.variant = variant;
  long cpu0 = main_thread_cpu_ms(pid);
  (void)view.evaluate_script_result("startBusy(" + std::to_string(seconds * 1000) + ")");
  wait_true(view, "window.bench.done", std::chrono::seconds(seconds + 60));
  t.cpu_ms = main_thread_cpu_ms(pid) - cpu0;
  auto stats = view.evaluate_script_result("window.bench");
  if (stats.ok()) {
    auto j = nlohmann::json::parse(*stats, nullptr, false);
    if (j.is_object()) {
      t.frames = j.value("frames", 0);
      t.writes = j.value("writes", 0);
    }
  }
  // Hidden, the page gets no more animation frames and stays out of the next turn's way.
  (void)(*w)->hide();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int turns = argc > 2 ? std::atoi(argv[2]) : 2;
  if (seconds <= 0 || turns <= 0) {
    std::fputs("usage: page_scripts_bench [seconds per turn] [turns per variant]\n", stderr);
    return 2;
  }

  std::filesystem::path page =
      std::filesystem::temp_directory_path() / ("page-scripts-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(page);
  page /= "busy.html";
  std::ofstream(page) << kPage;
  const std::string page_url = "file://" + page.string();

  char* args[] = {argv[0], nullptr};
  auto builder = shell::make_platform_builder(1, args);
  shell::BuildConfig config;
  config.product_name = "page scripts bench";
  config.identifier = "com.zelvio.pagescriptsbench";
  auto built = builder->build(config);
  if (!built.ok()) {
    std::fprintf(stderr, "build: %s\n", built.error().c_str());
    return 1;
  }
  shell::App& app = **built;

  int status = 1;
  std::thread worker([&] {
    std::vector<Turn> results;
    for (int n = 0; n < turns; ++n) {
      for (Variant v : {Variant::Bare, Variant::Styled, Variant::Scripts}) {
        auto t = run_turn(app, page_url, v, n, seconds);
        if (!t) {
          app.request_exit(1);
          return;
        }
        std::printf("turn %d %-8s main-thread %6ld ms  frames %5d  style writes %d\n", n + 1,
                    name_of(v), t->cpu_ms, t->frames, t->writes);
        std::fflush(stdout);
        results.push_back(*t);
      }
    }
    double cpu[3] = {0, 0, 0}, frames[3] = {0, 0, 0};
    int writes = 0;
    for (const Turn& t : results) {
      cpu[static_cast<int>(t.variant)] += static_cast<double>(t.cpu_ms);
      frames[static_cast<int>(t.variant)] += t.frames;
      writes += t.writes;
    }
    // Per frame, so that a variant that drew fewer frames is not credited for it.
    double per_frame[3];
    for (int i = 0; i < 3; ++i) per_frame[i] = cpu[i] / std::max(1.0, frames[i]);
    auto pct = [](double a, double b) { return 100.0 * (a - b) / std::max(1e-9, b); };
    std::printf("main-thread ms per frame: bare %.3f, styled %.3f, scripts %.3f\n", per_frame[0],
                per_frame[1], per_frame[2]);
    std::printf("scripts vs bare %+.1f %%; the observers alone (scripts vs styled) %+.1f %%\n",
                pct(per_frame[2], per_frame[0]), pct(per_frame[2], per_frame[1]));
    std::printf("frames drawn: bare %.0f, styled %.0f, scripts %.0f\n", frames[0], frames[1],
                frames[2]);
    std::printf("style rewrites: %d\n", writes);
    bool met = pct(per_frame[2], per_frame[0]) < 5.0 && writes == 0;
    std::printf("goal (< 5 %% more main-thread time, no style rewrite): %s\n",
                met ? "met" : "NOT met");
    status = 0;
    app.request_exit(0);
  });
  builder->run({});
  worker.join();
  std::filesystem::remove_all(page.parent_path());
  return status;
}

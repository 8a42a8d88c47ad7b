// The tray module's window behaviours on the real toolkit under Xvfb with a window manager and
// no compositor: start-up show, close to tray, bringing the window back, the page-style opacity
// fall-back, and the Quit sequence ending the real event loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "app/build_config.h"
#include "common/files.h"
#include "common/process.h"
#include "engine/support/loop.h"
#include "engine/support/tray_support.h"
#include "shell/gtk/rules.h"
#include "shell/shell.h"
#include "tray_base/quit.h"
#include "tray_base/state.h"
#include "tray_base/tray.h"
#include "tray_base/window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_test::on_worker;
using engine_test::pump_until;
using test_support::read_file;
using test_support::run_tool;
using test_support::start_process;
using test_support::stop_process;

// The whole program under test, built once for the process. A step that fails ends the process
// with abort, because no test here could run without it.
struct Harness {
  pid_t wm = 0;
  std::unique_ptr<shell::Builder> builder;
  shell::App* app = nullptr;
  // A status-area host to hide to: without one a close minimises instead.
  std::unique_ptr<tray_test::MockService> watcher;

  // The order matters: the window manager and the watcher must be up before setup creates the
  // window and the tray icon that depend on them.
  Harness() {
    wm = start_process({"openbox", "--sm-disable"});
    // wmctrl prints nothing on its standard output until a window manager answers, so any output
    // means it is ready.
    if (!pump_until([] { return !run_tool("wmctrl -m 2>/dev/null").empty(); }, 60s)) {
      std::fputs("the window manager never came up\n", stderr);
      std::abort();
    }

    watcher = tray_test::start_watcher(tray_test::work_dir() + "/watcher.log");
    if (!watcher) {
      std::fputs("the status-area watcher stand-in never came up\n", stderr);
      std::abort();
    }

    shell::BuildConfig config;
    config.product_name = "Zelvio Drive";
    config.identifier = "com.zelvio.tray-engine-test";
    config.version = *shell::SemVer::parse("2.0.6");
    // The program's loading page, as the program serves it (in English).
    config.page_assets["/index.html"] = zelvio::make_build_config().page_assets.at("/index.html");

    // Static, so the pointers stay valid after the constructor returns, and an array because argv
    // needs writable characters.
    static char arg0[] = "tray-engine-test";
    static char* argv[] = {arg0, nullptr};
    builder = shell::make_platform_builder(1, argv);
    tray::register_tray_plugins(*builder);
    builder->on_window_event(tray::on_main_window_event);
    // The settings come first, then the window and the tray icon, and only then the start-up
    // settings and styles, so those find both in place. The first failing step ends setup with its
    // error.
    builder->setup([](shell::App& a) -> shell::Status {
      tray::TrayBaseConfig c;
      c.app_name = "Zelvio Drive";
      c.settings_defaults = {{"opacity", 1.0}};
      c.show_hide_items = false;
      c.always_on_top_item = false;
      if (auto s = tray::init_tray_base(a, c); !s) return s;
      shell::WindowSpec spec;
      spec.title = "Zelvio Drive";
      spec.data_folder = (fs::path(a.app_data_dir().value()) / "webview").string();
      if (auto w = a.create_window(spec); !w) return shell::err(w.error());
      shell::TraySpec t;
      t.id = tray::kTrayId;
      t.icon = shell::RgbaImage{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 255)};
      t.tooltip = "Zelvio Drive";
      if (auto icon = a.create_tray(std::move(t)); !icon) return shell::err(icon.error());
      tray::apply_startup_settings(a);
      tray::apply_opacity(a, 1.0);
      tray::apply_frameless_style(a);
      return {};
    });
    auto built = builder->build(config);
    if (!built) {
      std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
      std::abort();
    }
    app = *built;
  }
  // Only the window manager is a bare pid that needs stopping by hand. The watcher and the builder
  // are released by their own destructors after this body.
  ~Harness() { stop_process(wm); }

  // A hidden window does not count, and the anchored pattern keeps out windows that merely contain
  // the name.
  bool on_screen() {
    return !run_tool("xdotool search --onlyvisible --name '^Zelvio Drive$' 2>/dev/null").empty();
  }
  bool active() {
    return run_tool("xdotool getactivewindow getwindowname 2>/dev/null") == "Zelvio Drive\n";
  }
  // Results come back as JSON text, so a string keeps its quotes: 0.5 as a style value reads "0.5"
  // with the quotes included. An error becomes ordinary text that equals no expected value, so a
  // pump_until around it simply tries again.
  std::string eval(const std::string& js) {
    auto r = on_worker([&] { return app->web_view("main")->evaluate_script_result(js); });
    return r.ok() ? *r : "error: " + r.error();
  }
};

// Built on first use and shared by the tests, so window state and settings carry over from one to
// the next and the order of the tests matters.
Harness& h() {
  static Harness harness;
  return harness;
}

TEST(TrayWindow, StartupShowsTheWindowAndWritesTheSettingsFile) {
  auto& H = h();
  ASSERT_TRUE(pump_until([&] { return H.on_screen(); }));
  EXPECT_TRUE(tray::window_flags(*H.app)->main_window_shown_once);
  const fs::path file = fs::path(H.app->app_data_dir().value()) / "settings.json";
  // Compared byte for byte, including key order and the missing final newline. opacity comes from
  // the defaults given in setup; the other two keys are not among them.
  EXPECT_EQ(read_file(file),
            "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}");
}

TEST(TrayWindow, CloseHidesToTrayAndShowBringsItBackFocused) {
  auto& H = h();
  ASSERT_TRUE(pump_until([&] { return H.on_screen(); }));
  ASSERT_TRUE(pump_until([&] {
    shell::TrayIcon* icon = H.app->tray(tray::kTrayId);
    return icon != nullptr && icon->host_present();
  }));
  // Asks the window to close as its title-bar button would, so the request passes through the
  // program's window event handler.
  run_tool("wmctrl -c 'Zelvio Drive'");
  ASSERT_TRUE(pump_until([&] { return !H.on_screen(); }));
  ASSERT_NE(H.app->window("main"), nullptr);  // hidden, not closed
  EXPECT_FALSE(tray::window_flags(*H.app)->main_window_visible);

  tray::show_main_window(*H.app);
  // Being visible is not enough: the window must also have become the active one.
  ASSERT_TRUE(pump_until([&] { return H.on_screen() && H.active(); }));
  EXPECT_TRUE(tray::window_flags(*H.app)->main_window_visible);
}

TEST(TrayWindow, WithoutACompositorOpacityFallsBackToThePageStyle) {
  auto& H = h();
  // The loading page itself, not the empty document a web view answers from until its first
  // load commits (its readyState is "complete" too): a style set there is gone with it.
  ASSERT_TRUE(pump_until(
      [&] { return H.eval("location.protocol + document.readyState") == "\"zelvio:complete\""; }));
  // At 0.5 the style must appear on the page's root element; going back to 1.0 must remove it and
  // not leave a "1" behind.
  tray::apply_opacity(*H.app, 0.5);
  EXPECT_TRUE(
      pump_until([&] { return H.eval("document.documentElement.style.opacity") == "\"0.5\""; }));
  tray::apply_opacity(*H.app, 1.0);
  EXPECT_TRUE(
      pump_until([&] { return H.eval("document.documentElement.style.opacity") == "\"\""; }));
}

// Last: runs the real loop to its end.
TEST(TrayWindow, QuitRunsTheHookAndEndsTheLoopWithZero) {
  auto& H = h();
  std::atomic<bool> hook_ran{false};
  tray::set_before_quit_hook(*H.app, [&] { hook_ran = true; });
  // Quit is requested before run() starts, so the request has to last until the loop picks it up.
  // The hook must be set by then.
  tray::quit_application(*H.app);
  // Returns only when the loop ends, so a lost quit request would show as a hang here. The
  // application is finished afterwards, which is why no test may follow.
  const int code = H.builder->run([](shell::App&, shell::RunEvent&) {});
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(hook_ran.load());
}

}  // namespace

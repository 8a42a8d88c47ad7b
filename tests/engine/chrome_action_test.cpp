// The host side of the chrome actions on a real window under a window manager: each action is
// started from the event loop, as the navigation hook does, and its effect awaited.
#include <functional>

#include "engine/page_scripts_fixture.h"

namespace {

using namespace std::chrono_literals;
using pagetest::eval;
using pagetest::wait_for;

shell::Window& main_window() {
  return *pagetest::harness().app->window("main");
}

// Starts an action from the event-loop thread, as the navigation hook does.
void perform(const std::string& action, const std::string& start_url) {
  shell::App& app = *pagetest::harness().app;
  ASSERT_TRUE(app.post(
      [&app, action, start_url] { webapp::perform_chrome_action(app, action, start_url); }));
}

// Polls a window state until it holds, with a generous bound.
bool window_becomes(const std::function<shell::Result<bool>()>& state, bool want) {
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    shell::Result<bool> r = state();
    if (r.ok() && *r == want) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ChromeActions, MaximizeTogglesBetweenMaximisedAndRestored) {
  auto maximized = [] { return main_window().is_maximized(); };
  ASSERT_TRUE(window_becomes(maximized, false));
  perform("maximize", "");
  EXPECT_TRUE(window_becomes(maximized, true));
  perform("maximize", "");
  EXPECT_TRUE(window_becomes(maximized, false));
}

TEST(ChromeActions, MinimizeMinimisesTheWindow) {
  auto minimized = [] { return main_window().is_minimized(); };
  perform("minimize", "");
  EXPECT_TRUE(window_becomes(minimized, true));
  ASSERT_TRUE(main_window().present().ok());
  EXPECT_TRUE(window_becomes(minimized, false));
}

// This fixture has no tray icon, so no status-area host shows one: Close minimises the window
// (hiding it would leave no way back) and the page stays where it was.
TEST(ChromeActions, CloseWithoutAStatusAreaHostMinimisesTheWindow) {
  eval("window.fixtureBeforeClose = location.href, true");
  perform("close", "");
  EXPECT_TRUE(window_becomes([] { return main_window().is_minimized(); }, true));
  EXPECT_EQ(main_window().is_visible().value(), true);
  ASSERT_TRUE(main_window().present().ok());
  EXPECT_TRUE(window_becomes([] { return main_window().is_minimized(); }, false));
  EXPECT_EQ(eval("window.fixtureBeforeClose === location.href"), true);
}

TEST(ChromeActions, RefreshLoadsTheStartAddressNotTheCurrentPage) {
  const std::string start = pagetest::harness().base + "other.html";
  perform("refresh", start);
  EXPECT_TRUE(
      wait_for("location.pathname === '/other.html' && document.readyState === "
               "'complete' && document.getElementById('zelvio-win-chrome')"));
  EXPECT_EQ(pagetest::view().url(), start);
}

}  // namespace

PAGE_SCRIPTS_TEST_MAIN(.window_manager = true)

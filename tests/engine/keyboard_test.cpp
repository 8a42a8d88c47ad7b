// The main window's keyboard in the real engine: real key presses through the X server reach
// the window's shortcut handler only for the shortcut keys, and the page for every other key;
// zoom and full screen act on the real web view and window; typed text is spell-checked. (The
// key table and the spell checker's languages: tests/unit/gtk/rules_test.cpp.)
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/page_scripts_fixture.h"

namespace {

using pagetest::command_output;
using pagetest::eval;
using pagetest::wait_for;
using shell::Shortcut;

std::mutex g_mu;
std::vector<Shortcut> g_shortcuts;

void record(shell::App&, shell::Window&, shell::WindowEvent& ev) {
  if (ev.kind != shell::WindowEvent::Kind::Shortcut) return;
  std::lock_guard lock(g_mu);
  g_shortcuts.push_back(ev.shortcut);
}

std::vector<Shortcut> shortcuts() {
  std::lock_guard lock(g_mu);
  return g_shortcuts;
}

shell::Window& main_window() {
  return *pagetest::harness().app->window("main");
}

TEST(ShortcutKeys, RealKeysReachThePageUnlessTheyAreShortcuts) {
  const std::string window = command_output(std::string("xdotool search --onlyvisible --name '^") +
                                            pagetest::kTitle + "$' | head -n1");
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(std::system(("xdotool windowactivate --sync " + window).c_str()), 0);
  ASSERT_EQ(eval(R"JS((function () {
    var f = document.createElement('input');
    f.id = 'fixtureField';
    document.body.appendChild(f);
    window.fixtureKeys = [];
    f.addEventListener('keydown', function (e) {
      // The modifier presses on their own reach the page too; only the keys they go with count.
      if (['Control', 'Shift', 'Alt', 'Meta'].indexOf(e.key) >= 0) return;
      window.fixtureKeys.push((e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') + e.key);
    });
    f.focus();
    return document.activeElement === f;
  })())JS"),
            true);
  ASSERT_TRUE(wait_for("document.hasFocus()"));
  {
    std::lock_guard lock(g_mu);
    g_shortcuts.clear();
  }
  ASSERT_EQ(std::system("xdotool key --clearmodifiers a b ctrl+a ctrl+r F5 ctrl+w ctrl+q ctrl+plus "
                        "ctrl+equal ctrl+minus ctrl+0 F11 ctrl+shift+r c"),
            0);
  // Keys arrive in order: once the page has the last one, the window has handled every one.
  ASSERT_TRUE(wait_for("window.fixtureKeys.indexOf('c') >= 0"));
  EXPECT_EQ(eval("window.fixtureKeys"),
            pagetest::Json::parse(R"(["a", "b", "ctrl+a", "ctrl+shift+R", "c"])"));
  EXPECT_EQ(eval("document.getElementById('fixtureField').value"), "c");  // Ctrl+A selected "ab"
  EXPECT_EQ(shortcuts(),
            (std::vector<Shortcut>{Shortcut::Refresh, Shortcut::Refresh, Shortcut::Close,
                                   Shortcut::Quit, Shortcut::ZoomIn, Shortcut::ZoomIn,
                                   Shortcut::ZoomOut, Shortcut::ZoomReset, Shortcut::FullScreen}));
  eval("document.getElementById('fixtureField').remove(), true");
}

TEST(ShortcutKeys, ZoomAndFullScreenActOnTheRealWindow) {
  const int width = eval("window.innerWidth").get<int>();
  ASSERT_TRUE(pagetest::view().set_zoom(2.0).ok());
  // The page lays out at twice the size: half as many CSS pixels across.
  EXPECT_TRUE(wait_for("Math.abs(window.innerWidth * 2 - " + std::to_string(width) + ") <= 2"));
  ASSERT_TRUE(pagetest::view().set_zoom(1.0).ok());
  EXPECT_TRUE(wait_for("window.innerWidth === " + std::to_string(width)));

  shell::Window& w = main_window();
  ASSERT_TRUE(w.set_fullscreen(true).ok());
  auto full = [&w] {
    auto r = w.is_fullscreen();
    return r.ok() && *r;
  };
  for (int i = 0; i < 3000 && !full(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(full());
  ASSERT_TRUE(w.set_fullscreen(false).ok());
  for (int i = 0; i < 3000 && full(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(full());
}

// How many clearly red pixels the window shows: the engine draws its spelling marks in red, and
// nothing else on the fixture page is red.
int red_pixels(const std::string& window) {
  const std::string count = command_output(
      "import -window " + window +
      " -depth 8 rgb:- | python3 -c 'import sys; d = sys.stdin.buffer.read(); print(sum(1 for i "
      "in range(0, len(d) - 2, 3) if d[i] > 150 and d[i + 1] < 110 and d[i + 2] < 110))'");
  return count.empty() ? -1 : std::stoi(count);
}

// Polls the window's red pixels until `done` holds for their count (20 s at most).
bool wait_for_red(const std::string& window, const std::function<bool(int)>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    if (done(red_pixels(window))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Typed with real keys into text fields of the page, misspelt words get the engine's mark in
// the locale's language (the test runs as en_US) and correctly spelt ones do not.
TEST(Spelling, TheEngineMarksAMisspeltWordInATextField) {
  const std::string window = command_output(std::string("xdotool search --onlyvisible --name '^") +
                                            pagetest::kTitle + "$' | head -n1");
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(std::system(("xdotool windowactivate --sync " + window).c_str()), 0);
  ASSERT_EQ(red_pixels(window), 0) << "red on the page before anything was typed";
  // Black on white, in large type, below the window bar.
  ASSERT_EQ(eval(R"JS((function () {
    ['spellWrong', 'spellRight'].forEach(function (id, i) {
      var f = document.createElement('textarea');
      f.id = id;
      f.spellcheck = true;
      f.style.cssText = 'position:fixed;left:20px;top:' + (120 + i * 90) + 'px;width:560px;' +
          'height:70px;font:32px sans-serif;color:#000;background:#fff;border:0;outline:0;' +
          'margin:0;padding:8px;resize:none;z-index:2147483647';
      document.body.appendChild(f);
    });
    document.getElementById('spellWrong').focus();
    return true;
  })())JS"),
            true);
  ASSERT_TRUE(wait_for("document.hasFocus()"));
  ASSERT_EQ(std::system("xdotool type --delay 30 'Thsi sentnce is wrnog '"), 0);
  ASSERT_TRUE(wait_for("document.getElementById('spellWrong').value === 'Thsi sentnce is wrnog '"));
  ASSERT_EQ(eval("document.getElementById('spellRight').focus(), true"), true);
  ASSERT_EQ(std::system("xdotool type --delay 30 'This sentence is right '"), 0);
  ASSERT_TRUE(
      wait_for("document.getElementById('spellRight').value === 'This sentence is right '"));

  EXPECT_TRUE(wait_for_red(window, [](int n) { return n > 0; }))
      << "no spelling mark under the misspelt words";
  // With the misspelt field gone, the correctly spelt text shows no mark.
  eval("document.getElementById('spellWrong').remove(), true");
  EXPECT_TRUE(wait_for_red(window, [](int n) { return n == 0; }))
      << "a correctly spelt word is marked";
  eval("document.getElementById('spellRight').remove(), true");
}

}  // namespace

int main(int argc, char** argv) {
  // The spelling languages follow the locale's: a language with a dictionary installed.
  setenv("LANGUAGE", "en_US", 1);
  pagetest::Options options;
  options.window_manager = true;
  options.on_window_event = record;
  return pagetest::run(argc, argv, options);
}

// The main window's keyboard in the real engine: real key presses through the X server reach
// the window's shortcut handler only for the shortcut keys, and the page for every other key;
// zoom and full screen act on the real web view and window.
#include <mutex>

#include "engine/page_scripts_fixture.h"
#include "shell/gtk/rules.h"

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

TEST(ShortcutKeys, KeyTable) {
  using shell::gtk::shortcut_for_key;
  struct Case {
    unsigned keyval;
    bool ctrl, shift, alt;
    std::optional<Shortcut> expected;
  };
  const Case cases[] = {
      {'r', true, false, false, Shortcut::Refresh},
      {'R', true, false, false, Shortcut::Refresh},
      {0xffc2, false, false, false, Shortcut::Refresh},  // F5
      {'w', true, false, false, Shortcut::Close},
      {'q', true, false, false, Shortcut::Quit},
      {'+', true, true, false, Shortcut::ZoomIn},  // "+" is shifted on many layouts
      {'=', true, false, false, Shortcut::ZoomIn},
      {0xffab, true, false, false, Shortcut::ZoomIn},
      {'-', true, false, false, Shortcut::ZoomOut},
      {'0', true, false, false, Shortcut::ZoomReset},
      {0xffc8, false, false, false, Shortcut::FullScreen},  // F11
      // The page's: without Ctrl, with Shift or Alt, other letters.
      {'r', false, false, false, std::nullopt},
      {'R', true, true, false, std::nullopt},
      {'r', true, false, true, std::nullopt},
      {0xffc2, false, true, false, std::nullopt},
      {'a', true, false, false, std::nullopt},
      {'c', true, false, false, std::nullopt},
      {'v', true, false, false, std::nullopt},
      {0xffc8, true, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keyval) + (c.ctrl ? " ctrl" : "") + (c.shift ? " shift" : "") +
                 (c.alt ? " alt" : ""));
    EXPECT_EQ(shortcut_for_key(c.keyval, c.ctrl, c.shift, c.alt), c.expected);
  }
}

TEST(ShortcutKeys, SpellingLanguagesFromTheLocale) {
  using shell::gtk::spelling_languages;
  using V = std::vector<std::string>;
  EXPECT_EQ(spelling_languages(
                {"de_DE.UTF-8@euro", "de_DE.UTF-8", "de_DE@euro", "de_DE", "de.UTF-8", "de", "C"}),
            (V{"de_DE", "de"}));
  EXPECT_EQ(spelling_languages({"C.UTF-8", "C", "POSIX"}), V{});
  EXPECT_EQ(spelling_languages({"en_GB", "fr_FR", "en_GB.UTF-8"}), (V{"en_GB", "fr_FR"}));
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

}  // namespace

int main(int argc, char** argv) {
  pagetest::Options options;
  options.window_manager = true;
  options.on_window_event = record;
  return pagetest::run(argc, argv, options);
}

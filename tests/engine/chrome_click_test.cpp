// Presses on the chrome bar's buttons in the real web engine: what reaches the host's navigation
// hook as actions. Real pointer input through the X server for the plain cases, and synthesized
// events under a page clock the test sets for the timing cases.
#include <optional>

#include "engine/page_scripts_fixture.h"

namespace {

using pagetest::actions;
using pagetest::clear_actions;
using pagetest::command_output;
using pagetest::eval;
using pagetest::Json;
using pagetest::settle;
using pagetest::wait_for;
using Actions = std::vector<std::string>;

// ---------------------------------------------------------------- real input

class RealClicks : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_actions();
    window_ = command_output(std::string("xdotool search --onlyvisible --name '^") +
                             pagetest::kTitle + "$' | head -n1");
    ASSERT_FALSE(window_.empty()) << "no window found";
    // Where the page's origin lies in the X window: move the pointer and read where it landed.
    eval("window.fixtureMouse = null, true");
    xdotool("mousemove --window " + window_ + " 300 300");
    ASSERT_TRUE(wait_for("window.fixtureMouse"));
    Json at = eval("window.fixtureMouse");
    dx_ = 300 - at[0].get<int>();
    dy_ = 300 - at[1].get<int>();
    eval(R"JS((function () {
      window.fixtureUps = 0;
      window.fixtureDownAt = null;
      if (!window.fixtureUpCounter) {
        window.fixtureUpCounter = true;
        window.addEventListener('pointerdown', function () {
          window.fixtureDownAt = performance.now();
        }, true);
        window.addEventListener('pointerup', function () {
          window.fixtureUps++;
          window.fixtureUpAt = performance.now();
        }, true);
      }
      return true;
    })())JS");
  }

  static void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  }

  // The centre of a chrome button, in the X window's coordinates.
  std::string centre_of(const std::string& action) {
    Json r = eval("(function () { var r = document.querySelector('#zelvio-win-chrome " +
                  std::string("[data-action=\"") + action +
                  "\"]').getBoundingClientRect(); return [r.left + r.width / 2, r.top + "
                  "r.height / 2]; })()");
    int x = static_cast<int>(r[0].get<double>()) + dx_;
    int y = static_cast<int>(r[1].get<double>()) + dy_;
    return std::to_string(x) + " " + std::to_string(y);
  }

  // Waits until the page has seen `ups` button releases, then until everything they started
  // has reached the host.
  void wait_for_releases(int ups) {
    ASSERT_TRUE(wait_for("window.fixtureUps >= " + std::to_string(ups)));
    settle();
  }

  std::string window_;
  int dx_ = 0;
  int dy_ = 0;
};

TEST_F(RealClicks, ShortClickSendsOneAction) {
  // A machine too busy to hand the press and the release to the page within the debounce shows
  // a long press instead (the page clock cases below cover that rule): the click is repeated,
  // each try well past the last one's debounce, until the page sees a short one.
  for (int attempt = 0; attempt < 20; ++attempt) {
    clear_actions();
    eval("window.fixtureUps = 0, true");
    xdotool("mousemove --window " + window_ + " " + centre_of("refresh") + " click 1");
    wait_for_releases(1);
    if (eval("window.fixtureUpAt - window.fixtureDownAt").get<double>() < 200) {
      EXPECT_EQ(actions(), Actions{"refresh"});
      // The engine reports the user's click with the action (a script on its own gets none).
      EXPECT_EQ(pagetest::action_gestures(), std::vector<bool>{true});
      // The page stayed where it was.
      EXPECT_EQ(eval("location.pathname"), "/index.html");
      return;
    }
    ASSERT_TRUE(wait_for("performance.now() - window.fixtureUpAt > 400"));
  }
  FAIL() << "the page never saw a short click in 20 tries";
}

TEST_F(RealClicks, RightButtonSendsNothing) {
  xdotool("mousemove --window " + window_ + " " + centre_of("close") + " click 3");
  wait_for_releases(1);
  EXPECT_EQ(actions(), Actions{});
}

TEST_F(RealClicks, PressHeldPastTheDebounceSendsTwice) {
  // The engine may keep the navigation the press scheduled from starting until the button is
  // released, and the release's own navigation then replaces it: the host sees one action where
  // the page sent two (the page clock cases below cover the rule itself). The case needs the
  // press's action at the host while the button is still held, so a press whose action has not
  // arrived within a few page rounds is released and tried again, well past the debounce.
  for (int attempt = 0; attempt < 20; ++attempt) {
    clear_actions();
    eval("window.fixtureUps = 0, window.fixtureDownAt = null, true");
    xdotool("mousemove --window " + window_ + " " + centre_of("minimize") + " mousedown 1");
    // Held until the page itself has seen the press last well past the debounce, however slow
    // the machine is.
    ASSERT_TRUE(
        wait_for("window.fixtureDownAt !== null && "
                 "performance.now() - window.fixtureDownAt > 400"));
    for (int round = 0; round < 20 && actions().empty(); ++round) settle();
    const bool press_arrived = actions() == Actions{"minimize"};
    xdotool("mouseup 1");
    wait_for_releases(1);
    if (press_arrived) {
      EXPECT_EQ(actions(), (Actions{"minimize", "minimize"}));
      return;
    }
    ASSERT_TRUE(wait_for("performance.now() - window.fixtureUpAt > 400"));
  }
  FAIL() << "the press's action never reached the host while the button was held, in 20 tries";
}

// ---------------------------------------------------------------- timing, under a page clock

// One synthesized event: its type, the button it reports (none: no button value at all), the
// page time at which it happens, and where it is aimed.
struct Step {
  const char* type;
  std::optional<int> button;
  int at_ms;
  const char* target = "#zelvio-win-chrome [data-action=\"close\"]";
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  Actions expected;
};

// Replaces the page's clock with one the test sets; each case starts far past the last.
void start_page_clock() {
  eval(R"JS((function () {
    if (!window.fixtureClock) {
      window.fixtureClock = {base: performance.now(), t: 0};
      performance.now = function () { return window.fixtureClock.base + window.fixtureClock.t; };
    }
    window.fixtureClock.base += 1e6;
    window.fixtureClock.t = 0;
    return true;
  })())JS");
}

void dispatch(const Step& s) {
  std::string init =
      s.button ? "{bubbles: true, cancelable: true, button: " + std::to_string(*s.button) + "}"
               : "{bubbles: true, cancelable: true}";
  std::string ctor = !s.button                        ? "Event"
                     : std::string(s.type) == "click" ? "MouseEvent"
                                                      : "PointerEvent";
  ASSERT_EQ(eval("(function () { window.fixtureClock.t = " + std::to_string(s.at_ms) +
                 "; var el = document.querySelector('" + s.target + "'); el.dispatchEvent(new " +
                 ctor + "('" + s.type + "', " + init + ")); return true; })()"),
            true);
  // Each event waits until what it sent has reached the host: a second navigation started in
  // the same turn would replace the first before the host is asked.
  settle();
}

TEST(TimedPresses, DebounceTable) {
  const Case cases[] = {
      {"press shorter than 250 ms: pointer-down and click make one action",
       {{"pointerdown", 0, 0}, {"click", 0, 80}},
       {"close"}},
      {"two short clicks 200 ms apart: one action",
       {{"pointerdown", 0, 0}, {"click", 0, 30}, {"pointerdown", 0, 200}, {"click", 0, 230}},
       {"close"}},
      {"two short clicks 300 ms apart: two actions",
       {{"pointerdown", 0, 0}, {"click", 0, 30}, {"pointerdown", 0, 300}, {"click", 0, 330}},
       {"close", "close"}},
      {"press held 300 ms: pointer-down and click each act",
       {{"pointerdown", 0, 0}, {"click", 0, 300}},
       {"close", "close"}},
      {"right button: nothing", {{"pointerdown", 2, 0}, {"mouseup", 2, 40}}, {}},
      {"middle button: nothing", {{"pointerdown", 1, 0}, {"click", 1, 40}}, {}},
      {"an event without a button value is accepted", {{"click", std::nullopt, 0}}, {"close"}},
      {"the icon inside a button acts for the button",
       {{"click", 0, 0, "#zelvio-win-chrome [data-action=\"maximize\"] path"}},
       {"maximize"}},
      {"the drag area sends nothing",
       {{"pointerdown", 0, 0, "#zelvio-win-chrome .zelvio-win-chrome-drag"},
        {"click", 0, 40, "#zelvio-win-chrome .zelvio-win-chrome-drag"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_actions();
    start_page_clock();
    for (const Step& s : c.steps) dispatch(s);
    EXPECT_EQ(actions(), c.expected);
  }
}

TEST(TimedPresses, ActionAddressKeepsTheOriginAndDropsQueryAndFragment) {
  ASSERT_EQ(eval("history.replaceState(null, '', '/index.html?folder=7#files'), true"), true);
  std::size_t before;
  {
    std::lock_guard lock(pagetest::harness().mu);
    before = pagetest::harness().navigations.size();
  }
  clear_actions();
  start_page_clock();
  dispatch({"click", 0, 0, "#zelvio-win-chrome [data-action=\"refresh\"]"});
  ASSERT_EQ(actions(), Actions{"refresh"});
  std::lock_guard lock(pagetest::harness().mu);
  ASSERT_GT(pagetest::harness().navigations.size(), before);
  EXPECT_EQ(pagetest::harness().navigations.back(),
            pagetest::harness().base + "__zelvio_win_chrome__/refresh");
}

}  // namespace

PAGE_SCRIPTS_TEST_MAIN(.perform_chrome_actions = false)

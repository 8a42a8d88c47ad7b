// The tray module's sequences on the in-memory desktop: showing and hiding, start-up, the menu,
// and quitting, with virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/thread.h"
#include "common/files.h"
#include "common/latch.h"
#include "common/scratch.h"
#include "shell/fake/fake_shell.h"
#include "tray_base/quit.h"
#include "tray_base/state.h"
#include "tray_base/tray.h"
#include "tray_base/window.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using namespace std::chrono_literals;
using shell::fake::FakeApp;
using shell::fake::FakeWindow;

std::size_t count(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), s));
}

using test_support::Latch;

class TrayBase : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::BuildConfig config;
    config.product_name = "Zelvio Drive";
    config.version = *shell::SemVer::parse("2.0.6");
    config.default_window_icon = shell::RgbaImage{1, 1, {0, 0, 0, 255}};
    app_ = std::make_unique<FakeApp>(config);
    app_->add_plugin({"autostart", {}, {}});  // as register_tray_plugins adds it
    app_->set_app_data_dir(dir_.string());
    app_->add_window_event_handler(tray::on_main_window_event);
  }

  void TearDown() override {
    latch_.release();
    // The application stops and joins its tasks (the update task's day-long sleep ends at once).
    app_.reset();
  }

  // Waits, without running the loop, until at most `lasting` tasks of the application remain.
  bool tasks_done(std::size_t lasting = 0) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (app_->tasks().running() > lasting) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);  // polling a condition, bounded
    }
    return true;
  }

  tray::WindowFlags& flags() { return *tray::window_flags(*app_); }

  // build_tray with the clock in manual mode, so that the update thread it starts waits.
  shell::Status build_tray(std::optional<std::string> tooltip = std::nullopt) {
    app_->fake_clock().set_manual(true);
    return tray::build_tray(*app_, std::move(tooltip));
  }

  static tray::TrayBaseConfig product_config() {
    tray::TrayBaseConfig c;
    c.app_name = "Zelvio Drive";
    c.extra_menu_items = {{"refresh", "Refresh"}, {"sign-out", "Sign Out"}};
    c.settings_defaults = {{"opacity", 1.0}};
    c.show_hide_items = false;
    c.always_on_top_item = false;
    return c;
  }

  void init(const tray::TrayBaseConfig& config = product_config()) {
    auto s = tray::init_tray_base(*app_, config);
    ASSERT_TRUE(s.ok()) << s.error();
  }

  FakeWindow* make_main_window() {
    EXPECT_TRUE(app_->create_window(shell::WindowSpec{}).ok());
    return app_->fake_window("main");
  }

  template <class F>
  void change_settings(F f) {
    auto state = app_->state<tray::TrayBaseState>();
    std::lock_guard lock(state->settings->mutex);
    f(state->settings->value);
  }

  bool exited() const { return app_->exit_code().has_value(); }

  const test_support::ScratchFolder scratch_{"tray-base"};
  const fs::path dir_ = scratch_ / "data";  // made by the application when it saves
  std::unique_ptr<FakeApp> app_;
  Latch latch_;
};

const std::vector<std::string> kShowSequence = {"unminimize",    "show",
                                                "present",       "set_always_on_top(true)",
                                                "set_focus",     "set_always_on_top(false)",
                                                "set_opacity(1)"};

// ---------------------------------------------------------------- start-up and folders

TEST_F(TrayBase, InitRegistersStateAndFallsBackToTheWorkingFolder) {
  fs::create_directories(dir_ / "cwd");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_ / "cwd");
  app_->set_app_data_dir(shell::err("no data folder"));
  init();
  fs::current_path(old_cwd);
  auto state = app_->state<tray::TrayBaseState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(fs::path(state->settings_path), fs::canonical(dir_ / "cwd") / "settings.json");
  EXPECT_TRUE(fs::exists(dir_ / "cwd" / "settings.json"));
  ASSERT_NE(app_->state<tray::QuitFlag>(), nullptr);
  EXPECT_FALSE(tray::quit_flag_set(*app_));
}

TEST_F(TrayBase, InitFailsOnAnUnreadableSettingsEntryAndRegistersNothing) {
  fs::create_directories(dir_ / "settings.json");
  auto s = tray::init_tray_base(*app_, product_config());
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("Is a directory"), std::string::npos) << s.error();
  EXPECT_EQ(app_->state<tray::TrayBaseState>(), nullptr);
  EXPECT_EQ(app_->state<tray::QuitFlag>(), nullptr);
}

TEST_F(TrayBase, PluginsAreRegisteredInOrderAndASecondLaunchShowsTheWindow) {
  shell::fake::FakeBuilder builder;
  tray::register_tray_plugins(builder);
  EXPECT_EQ(builder.plugin_names(),
            (std::vector<std::string>{"opener", "single-instance", "autostart", "updater"}));
  EXPECT_TRUE(builder.plugins()[2].autostart_args.empty());
  ASSERT_EQ(builder.page_load_hooks().size(), 1u);
  builder.before_setup([&](FakeApp& a) { a.set_app_data_dir(dir_.string()); });
  builder.setup([](shell::App& a) { return tray::init_tray_base(a, product_config()); });
  auto built = builder.build({});
  ASSERT_TRUE(built.ok()) << built.error();
  FakeApp& app = *builder.app();
  ASSERT_TRUE(app.create_window(shell::WindowSpec{}).ok());
  app.simulate_second_instance({"--whatever"}, "/");
  app.drain();
  EXPECT_TRUE(app.fake_window("main")->visible());
}

TEST_F(TrayBase, ASecondLaunchWithQuitRunsTheQuitInsteadOfShowing) {
  shell::fake::FakeBuilder builder;
  tray::register_tray_plugins(builder);
  builder.before_setup([&](FakeApp& a) { a.set_app_data_dir(dir_.string()); });
  builder.setup([](shell::App& a) { return tray::init_tray_base(a, product_config()); });
  ASSERT_TRUE(builder.build({}).ok());
  FakeApp& app = *builder.app();
  ASSERT_TRUE(app.create_window(shell::WindowSpec{}).ok());
  FakeWindow* window = app.fake_window("main");
  std::atomic<bool> saved{false};
  tray::set_before_quit_hook(app, [&] { saved = true; });
  app.simulate_second_instance({"--start-minimised", "--quit"}, "/");
  ASSERT_TRUE(app.pump_until([&] { return app.exit_code().has_value(); }));
  EXPECT_TRUE(saved.load());
  EXPECT_TRUE(tray::quit_flag_set(app));
  EXPECT_TRUE(window->destroyed());
  EXPECT_FALSE(window->visible());  // never brought forward on the way out
  EXPECT_EQ(app.exit_code(), 0);
}

// ---------------------------------------------------------------- show and hide

TEST_F(TrayBase, ShowBringsTheWindowForwardWithTheTopMostTrick) {
  init();
  auto* w = make_main_window();
  w->set_minimized_state(true);
  tray::show_main_window(*app_);
  EXPECT_TRUE(w->log().empty());  // posted, not done on the spot
  app_->drain();
  EXPECT_EQ(w->log(), kShowSequence);
  EXPECT_TRUE(w->visible());
  EXPECT_FALSE(w->minimized());
  EXPECT_FALSE(w->always_on_top());
  EXPECT_TRUE(flags().main_window_visible);
  EXPECT_TRUE(flags().main_window_shown_once);

  // A window that is meant to stay on top is not switched off.
  change_settings([](tray::PersistedSettings& s) {
    s.always_on_top = true;
    s.opacity = 0.5;
  });
  w->clear_log();
  tray::show_main_window(*app_);
  app_->drain();
  EXPECT_EQ(w->log(), (std::vector<std::string>{"unminimize", "show", "present", "set_focus",
                                                "set_opacity(0.5)"}));

  tray::hide_main_window(*app_);
  app_->drain();
  EXPECT_FALSE(w->visible());
  EXPECT_FALSE(flags().main_window_visible);
  EXPECT_TRUE(flags().main_window_shown_once);
}

TEST_F(TrayBase, ShowLooksForAMissingWindowOnLoopTimersNeverSleepingOnTheLoop) {
  init();
  auto& clock = app_->fake_clock();
  const std::size_t delays_before = app_->delays().size();
  // No window at all: six looks, 10 ms apart, then it gives up quietly.
  tray::show_main_window(*app_);
  app_->drain();
  for (int look = 2; look <= 6; ++look) {
    ASSERT_EQ(app_->pending_timers(), 1u) << look;
    clock.advance(10ms);
    app_->drain();
  }
  EXPECT_EQ(app_->pending_timers(), 0u);
  const auto delays = app_->delays();
  EXPECT_EQ(std::vector<std::chrono::milliseconds>(delays.begin() + delays_before, delays.end()),
            std::vector<std::chrono::milliseconds>(5, 10ms));
  EXPECT_TRUE(clock.sleeps().empty()) << "the loop thread slept";
  EXPECT_FALSE(flags().main_window_shown_once);

  // A window the loop creates between two looks is shown at the next look.
  tray::show_main_window(*app_);
  app_->drain();
  clock.advance(10ms);
  app_->drain();
  auto* w = make_main_window();
  EXPECT_TRUE(w->log().empty());
  clock.advance(10ms);
  app_->drain();
  EXPECT_EQ(w->log(), kShowSequence);
  EXPECT_EQ(app_->pending_timers(), 0u);
}

// Posting fails once the loop has stopped: the show work runs on the calling thread instead.
// Its window requests can no longer reach the loop and are refused there, as on the desktop
// (errors ignored), so nothing reaches the window; the work itself still runs to its end. A
// worker can meet this while the run ends (the Exit run event comes before the clean-up).
TEST_F(TrayBase, ShowRunsOnTheCallingThreadWhenTheLoopIsGone) {
  init();
  auto* w = make_main_window();
  app_->set_run_event_handler([&](shell::App& a, shell::RunEvent& ev) {
    if (ev.kind == shell::RunEvent::Kind::Exit)
      std::thread([&a] { tray::show_main_window(a); }).join();
  });
  ASSERT_FALSE(flags().main_window_shown_once);
  app_->request_exit(0);
  app_->drain();
  EXPECT_TRUE(flags().main_window_shown_once);
  EXPECT_TRUE(flags().main_window_visible);
  EXPECT_TRUE(w->off_loop_log().empty());
  EXPECT_FALSE(w->visible());
}

TEST_F(TrayBase, MainWindowIsFoundByLabelElseTheFirstWindow) {
  EXPECT_EQ(tray::find_main_window(*app_), nullptr);
  shell::WindowSpec other;
  other.label = "other";
  ASSERT_TRUE(app_->create_window(other).ok());
  EXPECT_EQ(tray::find_main_window(*app_)->label(), "other");
  make_main_window();
  EXPECT_EQ(tray::find_main_window(*app_)->label(), "main");
}

TEST_F(TrayBase, OpacityFallsBackToThePageStyleWithoutBlending) {
  init();
  auto* w = make_main_window();
  const struct {
    bool blending;
    double opacity;
    const char* op;
    std::string script;
  } cases[] = {
      {true, 0.5, "set_opacity(0.5)", tray::kClearOpacityStyleScript},
      // Refused by the window before it reaches the display: nothing is recorded.
      {false, 0.5, nullptr, "document.documentElement.style.opacity = '0.5';"},
      {false, 1.0, "set_opacity(1)", tray::kClearOpacityStyleScript},
      {true, 1.7, "set_opacity(1)", tray::kClearOpacityStyleScript},
      {false, -2, nullptr, "document.documentElement.style.opacity = '0';"},
  };
  for (const auto& c : cases) {
    w->clear_log();
    w->set_opacity_supported(c.blending);
    tray::apply_opacity(*app_, c.opacity);
    EXPECT_EQ(w->log(), c.op ? std::vector<std::string>{c.op} : std::vector<std::string>{})
        << c.opacity;
    EXPECT_EQ(w->fake_view().scripts().back(), c.script) << c.opacity;
  }
}

// ---------------------------------------------------------------- start-up visibility

TEST_F(TrayBase, StartupShowsOnceAndTheWatchdogStaysQuiet) {
  init();
  auto* w = make_main_window();
  auto& clock = app_->fake_clock();
  tray::apply_startup_settings(*app_);
  EXPECT_EQ(w->log(), (std::vector<std::string>{"set_always_on_top(false)", "set_opacity(1)"}));
  app_->drain();
  EXPECT_TRUE(w->visible());
  const std::vector<std::string> shown = w->log();
  EXPECT_EQ(count(shown, "present"), 1u);
  clock.advance(150ms);
  app_->drain();
  // The watchdog looked once, found the window shown, left it alone and set no timer again.
  EXPECT_EQ(w->log(), shown);
  EXPECT_EQ(app_->delays(), std::vector<std::chrono::milliseconds>{150ms});
  EXPECT_EQ(app_->pending_timers(), 0u);

  tray::apply_startup_settings(*app_);  // only the first call may show
  clock.advance(150ms);
  app_->drain();
  EXPECT_EQ(count(w->log(), "show"), count(shown, "show"));
  EXPECT_EQ(count(w->log(), "present"), 1u);
  EXPECT_EQ(app_->delays(), std::vector<std::chrono::milliseconds>{150ms}) << "no second watchdog";
}

// Lets virtual time pass in 10 ms steps, running what falls due at each: a show's looks for a
// missing window follow one another 10 ms apart.
void pass_in_steps(FakeApp& app, std::chrono::milliseconds total) {
  for (auto passed = 0ms; passed < total; passed += 10ms) {
    app.fake_clock().advance(10ms);
    app.drain();
  }
}

// The start-up watchdog's own waits: every delay but the 10 ms between a show's looks.
std::vector<std::chrono::milliseconds> watchdog_delays(const FakeApp& app) {
  std::vector<std::chrono::milliseconds> out;
  for (auto d : app.delays())
    if (d != 10ms) out.push_back(d);
  return out;
}

TEST_F(TrayBase, WatchdogShowsAWindowTheFirstShowMissed) {
  init();
  tray::apply_startup_settings(*app_);
  // No window yet: the first show looks for it six times over 50 ms and gives up.
  app_->drain();
  pass_in_steps(*app_, 50ms);
  EXPECT_EQ(app_->pending_timers(), 1u);  // the watchdog's first look
  auto* w = make_main_window();
  pass_in_steps(*app_, 100ms);  // 150 ms after the start: the watchdog's look shows it
  EXPECT_EQ(count(w->log(), "present"), 1u);
  pass_in_steps(*app_, 400ms);  // its next look finds it shown and ends
  EXPECT_EQ(count(w->log(), "present"), 1u);
  EXPECT_EQ(watchdog_delays(*app_), (std::vector<std::chrono::milliseconds>{150ms, 400ms}));
  EXPECT_EQ(app_->pending_timers(), 0u);
}

TEST_F(TrayBase, WatchdogKeepsTryingOnItsScheduleThenStops) {
  init();
  tray::apply_startup_settings(*app_);
  app_->drain();
  pass_in_steps(*app_, 4000ms);
  EXPECT_EQ(watchdog_delays(*app_), (std::vector<std::chrono::milliseconds>{150ms, 400ms, 1200ms}));
  EXPECT_EQ(app_->pending_timers(), 0u);
  // The first show and the three the watchdog asks for each look six times, 10 ms apart.
  const auto delays = app_->delays();
  EXPECT_EQ(std::count(delays.begin(), delays.end(), 10ms), 4 * 5);
  EXPECT_TRUE(app_->fake_clock().sleeps().empty()) << "the loop thread slept";
}

TEST_F(TrayBase, WatchdogRespectsStartMinimisedSetMeanwhile) {
  init();
  tray::apply_startup_settings(*app_);
  change_settings([](tray::PersistedSettings& s) { s.start_minimised = true; });
  app_->drain();  // the first show, already asked for, finds no window
  pass_in_steps(*app_, 60ms);
  auto* w = make_main_window();
  pass_in_steps(*app_, 2000ms);  // the watchdog's look shows nothing
  EXPECT_FALSE(w->visible());
  EXPECT_EQ(watchdog_delays(*app_), std::vector<std::chrono::milliseconds>{150ms});
  EXPECT_EQ(app_->pending_timers(), 0u);
}

class StartingHidden : public TrayBase, public ::testing::WithParamInterface<bool> {};

TEST_P(StartingHidden, StaysHiddenUntilTheTrayIsClicked) {
  const bool by_switch = GetParam();
  app_->add_page_load_hook(tray::on_main_page_load);
  if (by_switch) app_->set_args({"--start-minimised"});
  init();
  change_settings([&](tray::PersistedSettings& s) { s.start_minimised = !by_switch; });
  auto* w = make_main_window();
  ASSERT_TRUE(build_tray().ok());
  tray::apply_startup_settings(*app_);
  w->fake_view().fire_page_load("https://www.zelvio.com/", shell::PageLoadEvent::Finished);
  app_->drain();
  EXPECT_FALSE(w->visible());
  EXPECT_EQ(count(w->log(), "show") + count(w->log(), "present"), 0u);
  EXPECT_TRUE(app_->delays().empty());  // no start-up watchdog
  app_->fake_tray(tray::kTrayId)->icon_event(shell::TrayIconEvent::LeftClickUp);
  app_->drain();
  EXPECT_TRUE(w->visible());
}

INSTANTIATE_TEST_SUITE_P(SwitchOrStored, StartingHidden, ::testing::Bool());

TEST_F(TrayBase, FirstFinishedPageLoadShowsAWindowNotShownYet) {
  init();
  app_->add_page_load_hook(tray::on_main_page_load);
  auto* w = make_main_window();
  shell::WindowSpec other_spec;
  other_spec.label = "other";
  ASSERT_TRUE(app_->create_window(other_spec).ok());
  auto& view = w->fake_view();
  view.fire_page_load("https://www.zelvio.com/", shell::PageLoadEvent::Started);
  app_->fake_window("other")->fake_view().fire_page_load("x", shell::PageLoadEvent::Finished);
  app_->drain();
  EXPECT_FALSE(w->visible()) << "a started load or another window's load shows nothing";
  EXPECT_FALSE(app_->fake_window("other")->visible());
  view.fire_page_load("https://www.zelvio.com/", shell::PageLoadEvent::Finished);
  app_->drain();
  EXPECT_TRUE(w->visible());
  EXPECT_EQ(count(w->log(), "present"), 1u);
  tray::hide_main_window(*app_);
  app_->drain();
  const std::vector<std::string> hidden = w->log();
  view.fire_page_load("https://www.zelvio.com/a", shell::PageLoadEvent::Finished);
  app_->drain();
  // Later loads leave the window where it is.
  EXPECT_FALSE(w->visible());
  EXPECT_EQ(w->log(), hidden);
}

// ---------------------------------------------------------------- window events

TEST_F(TrayBase, CloseHidesToTrayUntilTheApplicationQuits) {
  init();
  ASSERT_TRUE(build_tray().ok());  // a tray icon that a status-area host shows
  auto* w = make_main_window();
  tray::show_main_window(*app_);
  app_->drain();
  EXPECT_FALSE(w->simulate_close_request());
  app_->drain();
  EXPECT_FALSE(w->visible());
  EXPECT_FALSE(w->destroyed());
  EXPECT_FALSE(flags().main_window_visible);

  shell::WindowSpec other_spec;
  other_spec.label = "other";
  ASSERT_TRUE(app_->create_window(other_spec).ok());
  EXPECT_TRUE(app_->fake_window("other")->simulate_close_request());  // not ours to keep

  app_->state<tray::QuitFlag>()->value = true;
  EXPECT_TRUE(w->simulate_close_request());
  EXPECT_TRUE(w->destroyed());
}

TEST_F(TrayBase, FocusChangesTrackVisibility) {
  init();
  auto* w = make_main_window();
  w->simulate_focus(true);
  EXPECT_TRUE(flags().main_window_visible);
  w->simulate_focus(false);
  EXPECT_FALSE(flags().main_window_visible);
  EXPECT_FALSE(flags().main_window_shown_once);
}

TEST_F(TrayBase, OpacityPinRewritesAStoredTranslucentWindow) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "settings.json") << R"({"opacity": 0.5, "zelvioHost": "china"})";
  init();
  auto* w = make_main_window();
  tray::pin_full_opacity(*app_);
  EXPECT_EQ(tray::settings_snapshot(*app_)->opacity, 1.0);
  EXPECT_EQ(read_file(dir_ / "settings.json"),
            "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false,\n"
            "  \"zelvioHost\": \"china\"\n}");
  EXPECT_EQ(w->log(), std::vector<std::string>{"set_opacity(1)"});
}

TEST_F(TrayBase, FramelessStyleAppliesToTheWindowLabelledMain) {
  init();
  auto* w = make_main_window();
  tray::apply_frameless_style(*app_);
  EXPECT_EQ(w->log(), (std::vector<std::string>{"set_decorations(false)", "set_shadow(true)"}));
}

// ---------------------------------------------------------------- tray

TEST_F(TrayBase, BuildTrayNeedsTheDefaultWindowIcon) {
  init();
  auto config = app_->config();
  config.default_window_icon.reset();
  app_->set_config(config);
  auto s = build_tray("tip");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("default window icon"), std::string::npos);
  EXPECT_EQ(app_->tray(tray::kTrayId), nullptr);
}

TEST_F(TrayBase, BuildTrayUsesTheNameAsTooltipAndTheStateMenu) {
  init();
  ASSERT_TRUE(build_tray().ok());
  auto* icon = app_->fake_tray(tray::kTrayId);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->spec().tooltip, "Zelvio Drive");
  EXPECT_FALSE(icon->spec().menu_on_left_click);
  ASSERT_EQ(icon->menu().size(), 10u);
  EXPECT_EQ(icon->menu()[8].label, "Version 2.0.6");
  EXPECT_FALSE(icon->menu()[8].enabled);
}

TEST_F(TrayBase, StartMinimisedToggleSavesSyncsAutostartAndRebuildsTheMenu) {
  init();
  auto* w = make_main_window();
  ASSERT_TRUE(build_tray("Zelvio Drive").ok());
  auto* icon = app_->fake_tray(tray::kTrayId);
  auto checked = [&] {
    for (const auto& item : icon->menu()) {
      if (item.id == "start-minimised") return item.checked;
    }
    ADD_FAILURE() << "no start-minimised item";
    return false;
  };
  const fs::path file = dir_ / "settings.json";

  icon->click_menu("start-minimised");
  EXPECT_NE(read_file(file).find("\"startMinimised\": true"), std::string::npos);
  EXPECT_TRUE(app_->fake_autostart().enabled());
  app_->drain();
  EXPECT_TRUE(w->log().empty());  // the window is left as it is
  EXPECT_TRUE(checked());
  auto events = app_->emitted("settings:changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(shell::Json::parse(events[0].payload_json),
            shell::Json::parse(R"({"opacity":1.0,"alwaysOnTop":false,"startMinimised":true})"));

  icon->click_menu("start-minimised");
  EXPECT_NE(read_file(file).find("\"startMinimised\": false"), std::string::npos);
  EXPECT_FALSE(app_->fake_autostart().enabled());
  app_->drain();
  EXPECT_TRUE(w->visible());
  EXPECT_FALSE(checked());
  EXPECT_EQ(app_->emitted("settings:changed").size(), 2u);

  // A folder that cannot be written: the toggle still holds in memory and everywhere else.
  fs::remove_all(dir_);
  std::ofstream(dir_) << "not a folder";
  icon->click_menu("start-minimised");
  EXPECT_TRUE(tray::settings_snapshot(*app_)->start_minimised);
  EXPECT_TRUE(app_->fake_autostart().enabled());
  EXPECT_TRUE(checked());
  EXPECT_EQ(app_->emitted("settings:changed").size(), 3u);
  fs::remove(dir_);
}

TEST_F(TrayBase, AlwaysOnTopToggleAppliesToTheWindow) {
  init(tray::TrayBaseConfig{});
  auto* w = make_main_window();
  ASSERT_TRUE(build_tray().ok());
  auto* icon = app_->fake_tray(tray::kTrayId);
  EXPECT_EQ(icon->spec().tooltip, "App");
  icon->click_menu("always-on-top");
  EXPECT_TRUE(w->always_on_top());
  EXPECT_NE(read_file(dir_ / "settings.json").find("\"alwaysOnTop\": true"), std::string::npos);
  EXPECT_TRUE(icon->menu()[3].checked);
  ASSERT_EQ(app_->emitted("settings:changed").size(), 1u);
  icon->click_menu("always-on-top");
  EXPECT_FALSE(w->always_on_top());
  EXPECT_FALSE(icon->menu()[3].checked);
}

TEST_F(TrayBase, MenuItemsBecomeEvents) {
  init();
  ASSERT_TRUE(build_tray().ok());
  auto* icon = app_->fake_tray(tray::kTrayId);
  const struct {
    const char* id;
    const char* event;
    const char* payload;
  } cases[] = {
      {"check-updates", "tray:check-updates", "null"},
      {"extra:refresh", "tray:action", "\"refresh\""},
      {"extra:sign-out", "tray:action", "\"sign-out\""},
      {"extra:extra:x", "tray:action", "\"x\""},
  };
  // The update check itself reports on "updater:status"; only this module's events count here.
  auto ours = [&] {
    std::vector<shell::fake::EmittedEvent> out;
    for (const auto& e : app_->emitted()) {
      if (e.event.starts_with("tray:") || e.event.starts_with("settings:")) out.push_back(e);
    }
    return out;
  };
  for (const auto& c : cases) {
    const auto before = ours().size();
    icon->click_menu(c.id);
    auto all = ours();
    ASSERT_EQ(all.size(), before + 1) << c.id;
    EXPECT_EQ(all.back().event, c.event);
    EXPECT_EQ(all.back().payload_json, c.payload);
  }
  for (const char* ignored : {"version", "extra", "nothing"}) icon->click_menu(ignored);
  app_->drain();
  EXPECT_EQ(ours().size(), std::size(cases)) << "the ignored items sent nothing, later either";
}

TEST_F(TrayBase, OnlyLeftClicksOnTheIconShowTheWindow) {
  init();
  make_main_window();
  ASSERT_TRUE(build_tray().ok());
  auto* icon = app_->fake_tray(tray::kTrayId);
  using E = shell::TrayIconEvent;
  for (E e : {E::LeftDown, E::RightClick, E::MiddleClick, E::Enter, E::Move, E::Leave}) {
    icon->icon_event(e);
  }
  app_->drain();
  EXPECT_FALSE(app_->fake_window("main")->visible());
  EXPECT_TRUE(app_->fake_window("main")->log().empty()) << "only a left click shows the window";
  icon->icon_event(E::LeftClickUp);
  app_->drain();
  EXPECT_TRUE(app_->fake_window("main")->visible());
  EXPECT_EQ(count(app_->fake_window("main")->log(), "present"), 1u);
  icon->icon_event(E::LeftDoubleClick);
  app_->drain();
  EXPECT_EQ(count(app_->fake_window("main")->log(), "present"), 2u)
      << "a double click shows it too";
}

// ---------------------------------------------------------------- quitting

TEST_F(TrayBase, QuitRunsTheHookThenTearsDownAndExitsWithZero) {
  init();
  auto* w = make_main_window();
  ASSERT_TRUE(build_tray().ok());
  std::string hook_thread;
  tray::set_before_quit_hook(*app_, [&] { hook_thread = shell::current_thread_name(); });
  tray::handle_menu_event(*app_, "quit");
  EXPECT_TRUE(tray::quit_flag_set(*app_));
  ASSERT_TRUE(app_->pump_until([&] { return exited(); }));
  EXPECT_EQ(hook_thread, "before-quit");
  EXPECT_TRUE(w->destroyed());
  // The exit's clean-up took the icon out of the status area.
  EXPECT_EQ(app_->fake_tray(tray::kTrayId), nullptr);
  EXPECT_EQ(app_->exit_code(), 0);
}

TEST_F(TrayBase, QuitTwiceRunsTheHookOnceAndExitsOnce) {
  init();
  make_main_window();
  std::atomic<int> runs{0};
  tray::set_before_quit_hook(*app_, [&] { ++runs; });
  tray::quit_application(*app_);
  tray::quit_application(*app_);
  ASSERT_TRUE(app_->pump_until([&] { return exited(); }));
  ASSERT_TRUE(tasks_done());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(count(app_->exit_log(), "exit(0)"), 1u);
}

TEST_F(TrayBase, QuitWithoutAHookGoesStraightToTheEnd) {
  init();
  auto* w = make_main_window();
  tray::quit_application(*app_);
  ASSERT_TRUE(app_->pump_until([&] { return exited(); }));
  EXPECT_TRUE(w->destroyed());
  EXPECT_EQ(app_->exit_code(), 0);
}

TEST_F(TrayBase, AHookThatNeverReturnsIsLeftBehindAfterFiveSecondsForTheWholeQuit) {
  init();
  auto* w = make_main_window();
  tray::set_before_quit_hook(*app_, [this] { latch_.wait(); });
  tray::quit_application(*app_);
  ASSERT_TRUE(app_->pump_until([&] { return latch_.entered(); }));
  EXPECT_FALSE(w->destroyed());

  app_->fake_clock().advance(4999ms);
  EXPECT_FALSE(app_->pump_until([&] { return exited(); }, 30ms));
  app_->fake_clock().advance(1ms);
  ASSERT_TRUE(app_->pump_until([&] { return exited(); }));
  EXPECT_EQ(app_->exit_code(), 0);

  // The clean-up before exit that follows does not wait for the hook a second time: the whole
  // quit keeps the one bound, and the hook is left running (the desktop shell then ends the
  // process under it).
  std::atomic<bool> cleaned{false};
  std::thread cleanup([&] {
    app_->cleanup_before_exit();
    cleaned = true;
  });
  const auto until = std::chrono::steady_clock::now() + 20s;  // far below the clean-up's own bound
  while (!cleaned && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(cleaned.load()) << "the clean-up waited for the hook";
  EXPECT_EQ(app_->tasks().running(), 1u);  // the hook, still in its wait
  latch_.release();
  cleanup.join();
  // The hook finishes later on its own; TearDown waits for it.
}

TEST_F(TrayBase, CloseAfterQuitStartedClosesTheWindow) {
  init();
  auto* w = make_main_window();
  tray::set_before_quit_hook(*app_, [this] { latch_.wait(); });
  tray::quit_application(*app_);
  ASSERT_TRUE(app_->pump_until([&] { return latch_.entered(); }));

  // After quitting has started, a close really closes.
  EXPECT_TRUE(w->simulate_close_request());
  EXPECT_TRUE(w->destroyed());
  // The last window gone, the shell asks to exit as the desktop does; nothing here holds the
  // request, so the program ends while the hook is still running.
  ASSERT_TRUE(app_->pump_until([&] { return exited(); }));
  EXPECT_EQ(app_->exit_code(), 0);
  EXPECT_EQ(app_->exit_log(),
            (std::vector<std::string>{"exit-requested(system)", "exit(0)", "cleanup"}));
}

TEST_F(TrayBase, HookKeptUnlessConsumedAndReplacedHooksAreReleased) {
  init();
  auto token = std::make_shared<int>(0);
  tray::set_before_quit_hook(*app_, [token] {});
  EXPECT_EQ(token.use_count(), 2);
  std::atomic<int> runs{0};
  tray::set_before_quit_hook(*app_, [&] { ++runs; });
  EXPECT_EQ(token.use_count(), 1);
  tray::run_before_quit_hook(*app_, false);
  tray::run_before_quit_hook(*app_, false);
  tray::run_before_quit_hook(*app_, true);
  tray::run_before_quit_hook(*app_, true);
  EXPECT_EQ(runs.load(), 3);
}

}  // namespace

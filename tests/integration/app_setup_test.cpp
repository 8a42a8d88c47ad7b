// The wiring of the whole application on the in-memory desktop: registration order, the start-up
// sequence, the main window's parameters and hooks, and fatal start-up failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/build_config.h"
#include "common/product.h"
#include "common/scratch.h"
#include "shell/fake/fake_shell.h"
#include "tray_base/quit.h"
#include "tray_base/state.h"
#include "webapp_base/host_preference.h"
#include "webapp_base/main_window.h"
#include "webapp_base/run.h"
#include "webapp_base/session.h"

namespace fs = std::filesystem;
using shell::fake::FakeApp;
using shell::fake::FakeBuilder;

namespace {

shell::fake::FakeWebView& view_of(shell::fake::FakeWindow& w) {
  return static_cast<shell::fake::FakeWebView&>(*w.web_view());
}

const webapp::ProductRecord& kProduct = test_product::product();

class AppSetup : public ::testing::Test {
 protected:
  void TearDown() override {
    // The builder owns the application, which stops and joins the tasks setup started.
    builder_owner.reset();
  }

  // Builds the application as the entry does, on the in-memory desktop; answers the exit status
  // (101 when the start failed) or nothing when the application was built.
  std::optional<int> start(std::vector<std::string> args = {}) {
    builder.before_setup([this, args](FakeApp& app) {
      app.set_args(args);
      app.set_app_data_dir(dir.string());
      app.fake_clock().set_manual(true);  // the session tasks wait until the test moves time
    });
    webapp::assemble(builder, kProduct);
    auto config = zelvio::make_build_config();
    config.updater_settings.endpoints = {"https://127.0.0.1:1/latest.json"};  // never leaves
    auto app = builder.build(std::move(config));
    if (!app) return webapp::kStartFailureStatus;
    return std::nullopt;
  }

  // Lets the session restore's first wait pass on the clock and waits until the restore, finding
  // nothing stored, has opened the service (its poll then sleeps for a period the cases do not
  // reach).
  static void let_the_restore_open_the_service(FakeApp& app) {
    auto& clock = app.fake_clock();
    auto& view = static_cast<shell::fake::FakeWebView&>(*app.fake_window("main")->web_view());
    auto slept = [&](std::chrono::milliseconds d) {
      auto s = clock.sleeps();
      return std::find(s.begin(), s.end(), d) != s.end();
    };
    // The loading page has loaded (the in-memory view reports its first frame then), so the
    // restore does not wait for a frame.
    view.fire_page_load("zelvio://app/index.html", shell::PageLoadEvent::Finished);
    ASSERT_TRUE(
        app.pump_until([&] { return slept(webapp::kRestoreDelays[0]); }, std::chrono::seconds(20)));
    clock.advance(webapp::kRestoreDelays[0]);
    // The poll starts once the navigation has been handed to the view, whose load then waits on
    // the loop: a closure posted after it runs after it.
    ASSERT_TRUE(
        app.pump_until([&] { return slept(webapp::kPollPeriod); }, std::chrono::seconds(20)));
    std::atomic<bool> done = false;
    ASSERT_TRUE(app.post([&] { done = true; }));
    ASSERT_TRUE(app.pump_until([&] { return done.load(); }));
    ASSERT_EQ(view.navigations(), std::vector<std::string>{kProduct.startUrl});
  }

  // Turns the loop one round at a time (run_pending) until `done` holds, so the check comes
  // right after the round that made it hold, before the work that round queued runs: a
  // navigation's hop has run, its load (whose first finished page lets the session restore
  // open the service) has not.
  static bool turn_until(FakeApp& app, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      if (app.run_pending() == 0) std::this_thread::yield();
    }
    return true;
  }

  const test_support::ScratchFolder scratch{"zelvio-setup"};
  const fs::path& dir = scratch.path();
  std::unique_ptr<FakeBuilder> builder_owner = std::make_unique<FakeBuilder>();
  FakeBuilder& builder = *builder_owner;
};

TEST_F(AppSetup, RegistersPluginsHooksAndHandlersInOrder) {
  webapp::assemble(builder, kProduct);
  EXPECT_EQ(builder.plugin_names(),
            (std::vector<std::string>{"opener", "single-instance", "autostart", "updater",
                                      "notification"}));
  EXPECT_EQ(builder.page_load_hooks().size(), 1u);
  EXPECT_EQ(builder.window_event_handlers().size(), 2u);  // window behaviours, shortcuts
}

TEST_F(AppSetup, CreatesTheHiddenMainWindowAndTheTray) {
  ASSERT_FALSE(start().has_value());
  FakeApp& app = *builder.app();
  auto* window = app.fake_window("main");
  ASSERT_NE(window, nullptr);
  const shell::WindowSpec& spec = window->spec();
  EXPECT_EQ(spec.title, "Zelvio Drive");
  EXPECT_EQ(spec.first_page, "index.html");
  EXPECT_EQ(spec.width, 1280);
  EXPECT_EQ(spec.height, 800);
  EXPECT_FALSE(spec.visible);
  EXPECT_TRUE(spec.resizable);
  EXPECT_EQ(spec.user_agent, webapp::DESKTOP_USER_AGENT);
  EXPECT_EQ(spec.user_agent.size(), 125u);
  EXPECT_EQ(spec.data_folder, (dir / "webview").string());
  EXPECT_TRUE(fs::is_directory(dir / "webview"));
  EXPECT_EQ(fs::status(dir / "webview").permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_EQ(spec.scripts.size(), 3u);
  EXPECT_TRUE(spec.scripts[0].all_frames);
  EXPECT_TRUE(spec.scripts[1].all_frames);
  EXPECT_FALSE(spec.scripts[2].all_frames);
  EXPECT_NE(spec.scripts[0].source.find("zelvio-win-font-fix"), std::string::npos);
  EXPECT_NE(spec.scripts[1].source.find("zelvio-win-toolbar-hide"), std::string::npos);
  EXPECT_NE(spec.scripts[2].source.find("zelvio-win-chrome"), std::string::npos);

  // Post-creation styling: no native decorations, shadow kept, white background.
  auto log = window->log();
  auto has = [&](const std::string& op) {
    return std::find(log.begin(), log.end(), op) != log.end();
  };
  EXPECT_TRUE(has("set_decorations(false)"));
  EXPECT_TRUE(has("set_shadow(true)"));
  EXPECT_TRUE(has("set_background_color(255,255,255,255)"));

  EXPECT_NE(app.fake_tray("main-tray"), nullptr);
  EXPECT_TRUE(fs::exists(dir / "settings.json"));
  EXPECT_NE(app.state<webapp::SharedStartUrl>(), nullptr);
  // The product's domains are registered for the hooks and tasks.
  ASSERT_NE(app.state<webapp::ServiceDomains>(), nullptr);
  EXPECT_EQ(*app.state<webapp::ServiceDomains>(), kProduct.domains);
}

TEST_F(AppSetup, HooksRunScriptsCancelActionsAndSendForeignWindowsToTheBrowser) {
  ASSERT_FALSE(start().has_value());
  FakeApp& app = *builder.app();
  auto& view = view_of(*app.fake_window("main"));
  // The session restore, a task of its own, opens the service once its first wait has passed on
  // the clock, which this case moves below: it is let through first, so what the hooks send to
  // the main view afterwards is all that follows.
  ASSERT_NO_FATAL_FAILURE(let_the_restore_open_the_service(app));

  std::size_t before = view.scripts().size();  // the start-up opacity scripts
  view.fire_page_load("zelvio://app/index.html", shell::PageLoadEvent::Started);
  auto all = view.scripts();
  std::vector<std::string> scripts(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_NE(scripts[0].find("zelvio-win-font-fix"), std::string::npos);
  EXPECT_NE(scripts[2].find("zelvio-win-chrome"), std::string::npos);

  EXPECT_EQ(view.fire_navigation("https://www.zelvio.com/__zelvio_win_chrome__/minimize"),
            shell::NavigationDecision::Cancel);
  EXPECT_EQ(view.fire_navigation("https://www.zelvio.com/zelviodrive/folder"),
            shell::NavigationDecision::Allow);
  // A visit to the other web host of the product moves the start address there.
  EXPECT_EQ(view.fire_navigation("https://" + kProduct.domains.china_host + "/zelviodrive"),
            shell::NavigationDecision::Allow);
  EXPECT_EQ(app.state<webapp::SharedStartUrl>()->host(), kProduct.domains.china_host);

  // What the hook hands to the opener, whatever the opener then refuses: blank pages never,
  // service and sign-in pages never (they load in the main view), anything else always.
  view.fire_new_window("https://example.org/help");
  view.fire_new_window("about:blank");
  view.fire_new_window("about:blank#blocked");
  app.fake_clock().advance(std::chrono::milliseconds(1000));  // one hand-off a second
  view.fire_new_window("ftp://example.org/file");  // refused by the opener: takes no turn
  view.fire_new_window("https://example.org/after-refusal");
  view.fire_new_window("https://account.corvane.com/signin?x=1");
  EXPECT_EQ(app.opened_urls(), (std::vector<std::string>{"https://example.org/help",
                                                         "https://example.org/after-refusal"}));
  ASSERT_TRUE(app.pump_until([&] { return view.navigations().size() > 1; }));
  EXPECT_EQ(view.navigations(), (std::vector<std::string>{
                                    kProduct.startUrl, "https://account.corvane.com/signin?x=1"}));
  EXPECT_EQ(app.windows().size(), 1u);  // no second window, ever
}

// Requests from frames of the page, fragment changes and scripts acting on their own steer
// nothing: no host change, no chrome action, nothing handed to the system; what the user
// clicked reaches the system at most once a second.
TEST_F(AppSetup, OnlyMainFrameDocumentsAndUserClicksSteerTheProgram) {
  ASSERT_FALSE(start().has_value());
  FakeApp& app = *builder.app();
  auto& view = view_of(*app.fake_window("main"));
  shell::Window& window = *app.fake_window("main");
  const std::string china = "https://" + kProduct.domains.china_host + "/zelviodrive";
  const std::string minimize = "https://www.zelvio.com/__zelvio_win_chrome__/minimize";
  using Req = shell::NavigationRequest;
  struct Case {
    Req request;
    shell::NavigationDecision decision;
  };
  const Case cases[] = {
      {Req{.url = china, .main_frame = false}, shell::NavigationDecision::Allow},
      {Req{.url = china, .main_frame = false, .user_gesture = true},
       shell::NavigationDecision::Allow},
      {Req{.url = china + "#x", .same_document = true}, shell::NavigationDecision::Allow},
      {Req{.url = minimize, .main_frame = false}, shell::NavigationDecision::Cancel},
      {Req{.url = minimize}, shell::NavigationDecision::Cancel},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view.fire_navigation(c.request), c.decision) << c.request.url;
  }
  EXPECT_EQ(app.state<webapp::SharedStartUrl>()->host(), kProduct.domains.global_host);
  // Whatever those posted to the loop has run once a later closure has.
  std::atomic<bool> marker = false;
  ASSERT_TRUE(app.post([&] { marker = true; }));
  ASSERT_TRUE(app.pump_until([&] { return marker.load(); }));
  EXPECT_FALSE(*window.is_minimized());
  EXPECT_EQ(view.fire_navigation(Req{.url = minimize, .user_gesture = true}),
            shell::NavigationDecision::Cancel);
  EXPECT_TRUE(app.pump_until([&] { return *window.is_minimized(); }));
  EXPECT_EQ(view.fire_navigation(Req{.url = china}), shell::NavigationDecision::Allow);
  EXPECT_EQ(app.state<webapp::SharedStartUrl>()->host(), kProduct.domains.china_host);

  // New windows: a script's own never reaches the system; a click does, once a second, and a
  // mail address only with its harmless fields.
  view.fire_new_window(Req{.url = "https://example.org/script", .main_frame = false});
  view.fire_new_window("mailto:a@example.org?subject=s&attach=/etc/passwd");
  view.fire_new_window("https://example.org/too-soon");
  app.fake_clock().advance(std::chrono::milliseconds(1000));
  view.fire_new_window("https://example.org/later");
  EXPECT_EQ(app.opened_urls(), (std::vector<std::string>{"mailto:a@example.org?subject=s",
                                                         "https://example.org/later"}));
}

// A pop-up request acts only on the user's click in the main frame (or where the frame is
// untold, as the desktop engine leaves it), and never moves the host preference: a script, or a
// frame of the page, asking for an action address or the other service host does nothing.
TEST_F(AppSetup, PopUpsSteerOnlyOnAClickInTheMainFrameAndNeverMoveTheHost) {
  ASSERT_FALSE(start().has_value());
  FakeApp& app = *builder.app();
  auto& view = view_of(*app.fake_window("main"));
  shell::Window& window = *app.fake_window("main");
  const std::string china = "https://" + kProduct.domains.china_host + "/zelviodrive";
  const std::string minimize = "https://www.zelvio.com/__zelvio_win_chrome__/minimize";
  using Req = shell::NavigationRequest;
  const Req unasked[] = {
      {.url = minimize, .main_frame = false, .frame_known = false},
      {.url = minimize, .main_frame = false, .user_gesture = true},
      {.url = minimize, .main_frame = true},
      {.url = china, .main_frame = false, .frame_known = false},
      {.url = china, .main_frame = false, .user_gesture = true},
      {.url = china, .main_frame = true},
  };
  for (const Req& r : unasked) view.fire_new_window(r);
  std::atomic<bool> marker = false;
  ASSERT_TRUE(app.post([&] { marker = true; }));
  ASSERT_TRUE(app.pump_until([&] { return marker.load(); }));
  EXPECT_FALSE(*window.is_minimized());
  EXPECT_TRUE(view.navigations().empty());
  EXPECT_TRUE(app.opened_urls().empty());
  EXPECT_EQ(app.state<webapp::SharedStartUrl>()->host(), kProduct.domains.global_host);
  {
    std::ifstream in(dir / "settings.json");
    std::stringstream settings;
    settings << in.rdbuf();
    EXPECT_EQ(settings.str().find("zelvioHost"), std::string::npos) << settings.str();
  }

  // The user's click: the action acts, the service page loads in the main view; the start
  // address follows only once the main frame's own document arrives there.
  view.fire_new_window(
      Req{.url = minimize, .main_frame = false, .user_gesture = true, .frame_known = false});
  EXPECT_TRUE(app.pump_until([&] { return *window.is_minimized(); }));
  view.fire_new_window(
      Req{.url = china, .main_frame = false, .user_gesture = true, .frame_known = false});
  ASSERT_TRUE(turn_until(app, [&] { return !view.navigations().empty(); }));
  EXPECT_EQ(view.navigations(), std::vector<std::string>{china});
  // The in-memory engine then loads it: the main frame's response there moves the host.
  EXPECT_TRUE(app.pump_until(
      [&] { return app.state<webapp::SharedStartUrl>()->host() == kProduct.domains.china_host; }));
}

TEST_F(AppSetup, UnusableSettingsFileEndsTheStartWithStatus101AndNoWindow) {
  fs::create_directories(dir / "settings.json");  // a folder where the file should be
  builder.before_setup([this](FakeApp& app) { app.set_app_data_dir(dir.string()); });
  testing::internal::CaptureStderr();
  const int status = webapp::run(builder, kProduct, zelvio::make_build_config());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_EQ(err, "[zelvio] error while building the application: read " +
                     (dir / "settings.json").string() + ": Is a directory\n");
  ASSERT_NE(builder.app(), nullptr);
  EXPECT_TRUE(builder.app()->windows().empty());
  EXPECT_EQ(builder.app()->fake_tray("main-tray"), nullptr);
  EXPECT_TRUE(fs::is_directory(dir / "settings.json"));
}

// Ending the application while every kind of background work is under way: nothing may run on
// after the application is gone (the sanitizer build turns a late touch into a failure).
TEST_F(AppSetup, EndingTheApplicationWaitsForEveryTask) {
  ASSERT_FALSE(start().has_value());
  FakeApp& app = *builder.app();
  auto& clock = app.fake_clock();
  auto& view = view_of(*app.fake_window("main"));
  auto sleeping_for = [&](std::chrono::milliseconds d) {
    auto s = clock.sleeps();
    return std::find(s.begin(), s.end(), d) != s.end();
  };
  auto settle = [&](const std::function<bool()>& done) {
    return app.pump_until(done, std::chrono::seconds(20));
  };

  // The first restore finds nothing stored, opens the service and starts the 5 s poll.
  view.fire_page_load("zelvio://app/index.html", shell::PageLoadEvent::Finished);
  ASSERT_TRUE(settle([&] { return clock.sleepers() >= 2; }));  // "updater" and the restore
  clock.advance(std::chrono::milliseconds(50));
  ASSERT_TRUE(settle([&] { return sleeping_for(webapp::kPollPeriod) && clock.sleepers() >= 2; }));

  // A second restore with a stored sign-in, stuck waiting for a loop that does not turn.
  std::ofstream(dir / "cookies.json")
      << R"([{"url":"https://zelvio.com/","name":"sid","value":"v","domain":".zelvio.com",)"
         R"("path":"/","secure":true,"httpOnly":true,"expirationDate":4102444800,)"
         R"("sameSite":"lax"}])";
  ASSERT_TRUE(webapp::start_session_restore(app, *app.fake_window("main"), kProduct.startUrl));
  ASSERT_TRUE(settle([&] { return clock.sleepers() >= 3; }));
  view.hold_engine_calls(true);
  clock.advance(std::chrono::milliseconds(50));

  // A save-on-load stuck in the engine, and a quit whose hook is slow and not interruptible.
  view.fire_page_load("https://www.zelvio.com/zelviodrive", shell::PageLoadEvent::Finished);
  ASSERT_TRUE(settle([&] { return view.held_calls() >= 1; }));
  std::atomic<bool> hook_started{false};
  std::atomic<bool> hook_done{false};
  tray::set_before_quit_hook(app, [&app, &hook_started, &hook_done] {
    hook_started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    webapp::persist_main_cookies(app);  // touches the application after the shutdown began
    hook_done = true;
  });
  tray::quit_application(app);
  // The navigation's own page events may start tasks too: the quit's hook is the one waited for.
  ASSERT_TRUE(settle([&] { return hook_started.load() && app.tasks().running() >= 6; }));

  builder_owner.reset();  // ends the application under all of them
  EXPECT_TRUE(hook_done.load());
}

// A window that draws nothing has no first frame to wait for: the service opens right after
// the restore, not when the wait for the frame runs out (which says so on standard error).
void expect_service_opens_without_a_frame(FakeApp& app, const std::string& start_url) {
  auto& clock = app.fake_clock();
  auto& view = view_of(*app.fake_window("main"));
  testing::internal::CaptureStderr();
  view.fire_page_load("zelvio://app/index.html", shell::PageLoadEvent::Finished);
  ASSERT_TRUE(app.pump_until([&] { return clock.sleepers() >= 2; }, std::chrono::seconds(20)));
  clock.advance(std::chrono::milliseconds(50));
  const bool opened =
      app.pump_until([&] { return !view.navigations().empty(); }, std::chrono::seconds(20));
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << log;
  EXPECT_EQ(view.navigations().front(), start_url);
  EXPECT_NE(log.find("[cookies] no persisted cookies\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("loading page not drawn"), std::string::npos) << log;
}

TEST_F(AppSetup, AStartInTheTrayOpensTheServiceWithoutWaitingForAFrame) {
  ASSERT_FALSE(start({"--start-minimised"}).has_value());
  FakeApp& app = *builder.app();
  ASSERT_FALSE(app.fake_window("main")->visible());
  expect_service_opens_without_a_frame(app, kProduct.startUrl);
  EXPECT_FALSE(app.fake_window("main")->visible());
}

TEST_F(AppSetup, AMinimisedWindowOpensTheServiceWithoutWaitingForAFrame) {
  ASSERT_FALSE(start().has_value());
  FakeApp& app = *builder.app();
  ASSERT_TRUE(app.pump_until([&] { return app.fake_window("main")->visible(); }));
  app.fake_window("main")->set_minimized_state(true);
  expect_service_opens_without_a_frame(app, kProduct.startUrl);
}

// A loading page that never reports its frame holds the service back for 5 s of the
// application's clock, not of the machine's: the restore stays parked in that wait until the
// clock passes it, then opens the service and says why.
TEST_F(AppSetup, AnUndrawnLoadingPageHoldsTheServiceForFiveSecondsOfTheClock) {
  ASSERT_FALSE(start().has_value());
  FakeApp& app = *builder.app();
  auto& clock = app.fake_clock();
  auto& view = view_of(*app.fake_window("main"));
  auto settle = [&](const std::function<bool()>& done) {
    return app.pump_until(done, std::chrono::seconds(20));
  };
  auto slept = [&](std::chrono::milliseconds d) {
    auto s = clock.sleeps();
    return std::find(s.begin(), s.end(), d) != s.end();
  };
  testing::internal::CaptureStderr();
  // The restore's first wait, then the wait for the frame (the updater sleeps throughout).
  ASSERT_TRUE(settle([&] { return slept(webapp::kRestoreDelays[0]) && clock.sleepers() >= 2; }));
  clock.advance(webapp::kRestoreDelays[0]);
  ASSERT_TRUE(
      settle([&] { return slept(std::chrono::milliseconds(5000)) && clock.sleepers() >= 2; }));
  clock.advance(std::chrono::milliseconds(4999));
  EXPECT_TRUE(view.navigations().empty());  // what a slow machine saw before
  clock.advance(std::chrono::milliseconds(1));
  const bool opened = settle([&] { return !view.navigations().empty(); });
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << log;
  EXPECT_EQ(view.navigations(), std::vector<std::string>{kProduct.startUrl});
  EXPECT_NE(log.find("[cookies] loading page not drawn within 5 s; opening the service\n"),
            std::string::npos)
      << log;
}

TEST(WebViewDataFolder, FallsBackToTheCurrentFolder) {
  FakeApp app;
  app.set_app_data_dir(shell::Error{"no data folder"});
  EXPECT_EQ(webapp::web_view_data_folder(app), "./webview");
  app.set_app_data_dir(std::string("/home/u/.local/share/x"));
  EXPECT_EQ(webapp::web_view_data_folder(app), "/home/u/.local/share/x/webview");
}

}  // namespace

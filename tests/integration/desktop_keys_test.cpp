// The whole application on the in-memory desktop: the main window's shortcuts (what each one
// does, the zoom kept in settings.json across starts) and closing with and without a
// status-area host.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/build_config.h"
#include "common/product.h"
#include "common/scratch.h"
#include "shell/fake/fake_shell.h"
#include "shell/seam/backend_rules.h"
#include "tray_base/tray.h"
#include "webapp_base/run.h"
#include "webapp_base/session.h"

namespace fs = std::filesystem;
using shell::Shortcut;
using shell::fake::FakeApp;
using shell::fake::FakeBuilder;
using shell::fake::FakeWebView;
using shell::fake::FakeWindow;

namespace {

class DesktopKeys : public ::testing::Test {
 protected:
  void TearDown() override { builder_.reset(); }

  // Starts the application as the entry does; a second call is a restart over the same files.
  FakeApp& start() {
    builder_ = std::make_unique<FakeBuilder>();
    builder_->before_setup([this](FakeApp& app) {
      app.set_app_data_dir(dir.string());
      app.fake_clock().set_manual(true);
    });
    webapp::assemble(*builder_, test_product::product());
    auto config = zelvio::make_build_config();
    config.updater_settings.endpoints = {"https://127.0.0.1:1/latest.json"};
    auto app = builder_->build(std::move(config));
    EXPECT_TRUE(app.ok());
    return *builder_->app();
  }

  std::string settings_text() const {
    std::ifstream in(dir / "settings.json");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  const test_support::ScratchFolder scratch{"zelvio-keys"};
  const fs::path& dir = scratch.path();
  std::unique_ptr<FakeBuilder> builder_;
};

FakeWebView& view_of(FakeWindow& w) {
  return static_cast<FakeWebView&>(*w.web_view());
}

TEST_F(DesktopKeys, ZoomStepsAreStoredAndComeBackAtTheNextStart) {
  FakeApp& app = start();
  FakeWindow& w = *app.fake_window("main");
  EXPECT_EQ(view_of(w).zoom(), 1.0);
  w.simulate_shortcut(Shortcut::ZoomIn);
  w.simulate_shortcut(Shortcut::ZoomIn);
  EXPECT_EQ(view_of(w).zoom(), 1.25);
  w.simulate_shortcut(Shortcut::ZoomOut);
  EXPECT_EQ(view_of(w).zoom(), 1.1);
  // The extra member comes after the known ones; the file stays readable settings.
  EXPECT_EQ(settings_text(),
            "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false,\n"
            "  \"zoom\": 1.1\n}");

  FakeApp& again = start();
  EXPECT_EQ(view_of(*again.fake_window("main")).zoom(), 1.1);
  again.fake_window("main")->simulate_shortcut(Shortcut::ZoomReset);
  EXPECT_EQ(view_of(*again.fake_window("main")).zoom(), 1.0);
  EXPECT_NE(settings_text().find("\"zoom\": 1.0"), std::string::npos);
}

TEST_F(DesktopKeys, ABadStoredZoomReadsAsNormalSize) {
  for (const char* bad : {"\"2\"", "0.01", "40", "null", "[1.5]"}) {
    SCOPED_TRACE(bad);
    std::ofstream(dir / "settings.json") << "{\"opacity\": 1.0, \"zoom\": " << bad << "}";
    FakeApp& app = start();
    FakeWebView& view = view_of(*app.fake_window("main"));
    EXPECT_EQ(view.zoom(), 1.0);
    app.fake_window("main")->simulate_shortcut(Shortcut::ZoomIn);  // a step from 1.0
    EXPECT_EQ(view.zoom(), 1.1);
  }
}

TEST_F(DesktopKeys, RefreshQuitAndFullScreen) {
  FakeApp& app = start();
  FakeWindow& w = *app.fake_window("main");
  FakeWebView& view = view_of(w);
  const auto before = view.navigations().size();
  w.simulate_shortcut(Shortcut::Refresh);  // as the bar's Refresh: the start address again
  ASSERT_TRUE(app.pump_until([&] { return view.navigations().size() > before; }));
  EXPECT_EQ(view.navigations().back(), test_product::product().startUrl);

  w.simulate_shortcut(Shortcut::FullScreen);
  EXPECT_EQ(w.is_fullscreen().value(), true);
  w.simulate_shortcut(Shortcut::FullScreen);
  EXPECT_EQ(w.is_fullscreen().value(), false);

  w.simulate_shortcut(Shortcut::Quit);  // the tray's Quit: the window goes, exit 0
  ASSERT_TRUE(app.pump_until([&] { return app.exit_code().has_value(); }));
  EXPECT_EQ(*app.exit_code(), 0);
  EXPECT_TRUE(w.destroyed());
}

// Close (the window's button, Ctrl+W, the bar's Close) hides to the tray while a status-area
// host shows the icon, and minimises otherwise; the choice follows the host live.
TEST_F(DesktopKeys, CloseHidesWithAHostAndMinimisesWithout) {
  FakeApp& app = start();
  FakeWindow& w = *app.fake_window("main");
  auto& tray = *app.fake_tray(tray::kTrayId);
  ASSERT_TRUE(app.pump_until([&] { return w.visible(); }));

  struct Case {
    const char* name;
    bool host;
    std::function<void()> close;
  };
  const Case cases[] = {
      {"close button, host", true, [&] { EXPECT_FALSE(w.simulate_close_request()); }},
      {"Ctrl+W, host", true, [&] { w.simulate_shortcut(Shortcut::Close); }},
      {"close button, no host", false, [&] { EXPECT_FALSE(w.simulate_close_request()); }},
      {"Ctrl+W, no host", false, [&] { w.simulate_shortcut(Shortcut::Close); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tray.simulate_host(c.host);
    (void)w.show();
    (void)w.unminimize();
    app.drain();
    c.close();
    app.drain();
    EXPECT_EQ(w.visible(), !c.host);
    EXPECT_EQ(w.minimized(), !c.host);
    EXPECT_FALSE(w.destroyed());
  }

  // Hidden to the tray, then the host goes: the window comes back minimised, not lost.
  tray.simulate_host(true);
  (void)w.unminimize();
  w.simulate_shortcut(Shortcut::Close);
  app.drain();
  ASSERT_FALSE(w.visible());
  tray.simulate_host(false);
  app.drain();
  EXPECT_TRUE(w.visible());
  EXPECT_TRUE(w.minimized());
}

// The error page in place of a failed load: the failed address is loaded again every 30 s and
// when the network comes back, only while the error page is shown; a cancelled load shows
// nothing.
TEST_F(DesktopKeys, TheErrorPageRetriesOnItsTimerAndWhenTheNetworkComesBack) {
  using namespace std::chrono_literals;
  using Kind = shell::LoadFailure::Kind;
  FakeApp& app = start();
  FakeWebView& view = view_of(*app.fake_window("main"));
  const std::string failed = "https://www.zelvio.com/files/offline-test";
  auto tries_since = [&](std::size_t after) {
    const auto n = view.navigations();
    return std::count(n.begin() + static_cast<long>(after), n.end(), failed);
  };
  auto tried_again = [&](std::size_t after) {
    return app.pump_until([&] {
      auto n = view.navigations();
      return std::find(n.begin() + static_cast<long>(after), n.end(), failed) != n.end();
    });
  };

  // Let the start settle first: once a first page has loaded, the session restore loads the
  // start address, which would otherwise replace the error page below at a random moment.
  const std::size_t at_start = view.navigations().size();
  view.fire_page_load("https://www.zelvio.com/", shell::PageLoadEvent::Finished);
  ASSERT_TRUE(app.pump_until([&] {
    if (view.navigations().size() > at_start) return true;
    app.fake_clock().advance(webapp::kRestoreDelays.front());  // the restore may not sleep yet
    return false;
  }));

  view.fire_load_failure({Kind::Unreachable, failed, "The server refused the connection."});
  ASSERT_TRUE(shell::is_error_page_address(view.url())) << view.url();
  EXPECT_NE(view.url().find("reason=The%20server%20refused"), std::string::npos);
  std::size_t before = view.navigations().size();
  app.fake_clock().advance(29s);
  app.drain();
  EXPECT_EQ(tries_since(before), 0);
  app.fake_clock().advance(1s);
  EXPECT_TRUE(tried_again(before));

  view.fire_load_failure({Kind::Unreachable, failed, "No network."});
  before = view.navigations().size();
  ASSERT_TRUE(app.emit(shell::kNetworkAvailableEvent, true).ok());
  EXPECT_TRUE(tried_again(before));

  // The service came back meanwhile: the pending timer finds no error page and does nothing.
  view.fire_page_load(failed, shell::PageLoadEvent::Finished);
  before = view.navigations().size();
  app.fake_clock().advance(30s);
  app.drain();
  ASSERT_TRUE(app.emit(shell::kNetworkAvailableEvent, true).ok());
  app.drain();
  EXPECT_EQ(tries_since(before), 0);

  // A load cut short by a newer navigation shows nothing.
  view.fire_load_failure({Kind::Cancelled, failed, ""});
  EXPECT_EQ(view.url(), failed);
}

}  // namespace

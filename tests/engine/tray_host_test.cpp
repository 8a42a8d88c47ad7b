// Whether a status-area host shows the tray icon, on a private session bus: the dbusmock
// watcher's IsStatusNotifierHostRegistered, its changes (PropertiesChanged), the watcher going
// away, and no watcher at all.
#include <gtest/gtest.h>

#include <vector>

#include "engine/support/tray_support.h"
#include "shell/gtk/tray.h"

using namespace tray_test;

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

std::string test_name() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

class TrayHost : public ::testing::Test {
 protected:
  std::unique_ptr<shell::TrayIcon> create() {
    shell::TraySpec s;
    s.id = "main-tray";
    s.icon = shell::RgbaImage{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 255)};
    s.tooltip = "Zelvio Drive";
    s.on_host_change = [this](shell::App& app, bool present) {
      EXPECT_TRUE(app.on_loop_thread());
      changes_.push_back(present);
    };
    auto r = shell::gtk::create_tray_icon(app_, std::move(s));
    EXPECT_TRUE(r.ok());
    return r.ok() ? std::move(*r) : nullptr;
  }

  // Sets the watcher's property through dbusmock, which signals PropertiesChanged.
  void set_host_registered(bool on) {
    auto r = peer_.call(kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock",
                        "UpdateProperties",
                        std::string("('") + kWatcher + "', {'IsStatusNotifierHostRegistered': <" +
                            (on ? "true" : "false") + ">})");
    ASSERT_TRUE(r.ok()) << r.error();
  }

  TestApp app_;
  BusPeer peer_;
  std::vector<bool> changes_;
};

TEST_F(TrayHost, FollowsTheWatchersHostPropertyLive) {
  auto watcher = start_watcher(work_dir() + "/watcher-" + test_name() + ".log");
  ASSERT_NE(watcher, nullptr);
  auto icon = create();
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(pump_until([&] { return icon->host_present(); }));

  set_host_registered(false);
  ASSERT_TRUE(pump_until([&] { return !icon->host_present(); }));
  set_host_registered(true);
  ASSERT_TRUE(pump_until([&] { return icon->host_present(); }));

  // The watcher (and with it every host) goes away.
  watcher->stop();
  ASSERT_TRUE(pump_until([&] { return !icon->host_present(); }));
  EXPECT_EQ(changes_, (std::vector<bool>{true, false, true, false}));
}

TEST_F(TrayHost, NoWatcherMeansNoHost) {
  auto icon = create();
  ASSERT_NE(icon, nullptr);
  // The peer's call turns the loop, so the name watch has answered "no owner" by its end.
  ASSERT_TRUE(peer_.connected());
  auto r = peer_.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", std::string("('") + kWatcher + "',)");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "(false,)");
  EXPECT_FALSE(icon->host_present());
  EXPECT_TRUE(changes_.empty());
}

}  // namespace

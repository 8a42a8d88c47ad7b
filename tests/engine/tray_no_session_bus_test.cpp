// With no usable session bus the tray still comes up (nothing can show it) and notifications
// fail as values. Runs in its own process: the bus address is broken before anything connects.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "engine/support/tray_support.h"
#include "shell/gtk/notification.h"
#include "shell/gtk/tray.h"

namespace {

using namespace std::chrono_literals;

// Runs one call and answers whether it came back before a bound that no call here should come
// near: without a bus nothing may wait for one (a D-Bus call that waits gives up only after
// 25 s). Not a measurement: a call either returns or it hangs.
bool returns_promptly(const std::function<void()>& call) {
  const auto bound = std::chrono::steady_clock::now() + 20s;
  call();
  return std::chrono::steady_clock::now() < bound;
}

TEST(TrayWithoutSessionBus, ItemIsCreatedAndOperationsReturnAtOnceNotificationsFail) {
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1), 0);
  tray_test::TestApp app;
  shell::TraySpec spec;
  spec.id = "main-tray";
  spec.icon = shell::RgbaImage{1, 1, {1, 2, 3, 4}};
  spec.tooltip = "Zelvio Drive";
  spec.menu = tray_test::product_menu();

  shell::Result<std::unique_ptr<shell::TrayIcon>> r = shell::err("not created");
  EXPECT_TRUE(returns_promptly([&] { r = shell::gtk::create_tray_icon(app, std::move(spec)); }));
  ASSERT_TRUE(r.ok()) << r.error();
  std::unique_ptr<shell::TrayIcon> tray = std::move(*r);
  EXPECT_EQ(tray->id(), "main-tray");
  EXPECT_TRUE(
      returns_promptly([&] { EXPECT_TRUE(tray->set_menu(tray_test::product_menu()).ok()); }));
  EXPECT_TRUE(returns_promptly([&] { EXPECT_TRUE(tray->set_visible(false).ok()); }));
  EXPECT_TRUE(returns_promptly([&] { EXPECT_TRUE(tray->set_tooltip("x").ok()); }));
  EXPECT_TRUE(returns_promptly([&] { tray.reset(); }));

  shell::Status shown;
  EXPECT_TRUE(returns_promptly(
      [&] { shown = shell::gtk::show_notification("Zelvio Drive", "title", "body"); }));
  ASSERT_FALSE(shown.ok());
  EXPECT_FALSE(shown.error().empty());
}

}  // namespace

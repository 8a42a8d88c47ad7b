// With no usable session bus the tray still comes up (nothing can show it) and notifications
// fail as values. Runs in its own process: the bus address is broken before anything connects.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/support/tray_support.h"
#include "shell/gtk/notification.h"
#include "shell/gtk/tray.h"

namespace {

TEST(TrayWithoutSessionBus, ItemIsCreatedAndOperationsSucceedNotificationsFail) {
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1), 0);
  tray_test::TestApp app;
  int clicks = 0;
  shell::TraySpec spec;
  spec.id = "main-tray";
  spec.icon = shell::RgbaImage{1, 1, {1, 2, 3, 4}};
  spec.tooltip = "Zelvio Drive";
  spec.menu = tray_test::product_menu();
  spec.on_menu = [&](shell::App&, const std::string&) { ++clicks; };

  auto r = shell::gtk::create_tray_icon(app, std::move(spec));
  ASSERT_TRUE(r.ok()) << r.error();
  std::unique_ptr<shell::TrayIcon> tray = std::move(*r);
  EXPECT_EQ(tray->id(), "main-tray");
  EXPECT_TRUE(tray->set_menu(tray_test::product_menu()).ok());
  EXPECT_TRUE(tray->set_visible(false).ok());
  EXPECT_TRUE(tray->set_tooltip("x").ok());
  tray.reset();
  EXPECT_EQ(clicks, 0);

  auto shown = shell::gtk::show_notification("Zelvio Drive", "title", "body");
  EXPECT_FALSE(shown.ok());
  EXPECT_FALSE(shown.ok() ? true : shown.error().empty());
}

}  // namespace

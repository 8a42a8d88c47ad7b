// The tray and notifications through the real GTK application: App::create_tray, App::tray,
// App::notify and the clean-up before exit, with dbusmock as status-notifier watcher and
// notification service on the private session bus.
#include <gtest/gtest.h>

#include <future>

#include "engine/support/loop.h"
#include "engine/support/tray_support.h"
#include "shell/shell.h"

using namespace tray_test;
using namespace std::chrono_literals;
using engine_test::on_worker;

namespace {

constexpr const char* kItem = "org.kde.StatusNotifierItem";

// Follows one tray from creation to clean-up and checks each step from outside, through the peer.
// Both mocks are running before the application is built, so the registration and the
// notifications find their services. Being declared first, they are also destroyed after the
// application.
TEST(TrayThroughTheApplication, CreateClickChangeNotifyAndCleanUp) {
  auto watcher = start_watcher(work_dir() + "/app-watcher.log");
  ASSERT_NE(watcher, nullptr);
  auto notifications =
      MockService::start({"--template", "notification_daemon"}, "org.freedesktop.Notifications",
                         work_dir() + "/app-notify.log");
  ASSERT_NE(notifications, nullptr);
  BusPeer peer;

  // Static and writable, so the pointers stay valid for as long as the application may hold them.
  static char arg0[] = "tray-app-test";
  static char* argv[] = {arg0, nullptr};
  auto builder = shell::make_platform_builder(1, argv);
  shell::Plugin notification;
  notification.name = "notification";
  builder->plugin(notification);
  builder->setup([](shell::App&) -> shell::Status { return {}; });
  shell::BuildConfig config;
  config.product_name = "Zelvio Drive";
  config.identifier = "com.zelvio.tray-app-test";
  auto built = builder->build(config);
  ASSERT_TRUE(built.ok()) << built.error();
  shell::App& app = **built;

  std::vector<std::string> clicks;
  std::vector<shell::TrayIconEvent> icon_events;
  shell::TraySpec spec;
  spec.id = "main-tray";
  // Two by two pixels at four bytes each need 16 bytes, here all 200.
  spec.icon = shell::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 200)};
  spec.tooltip = "Zelvio Drive";
  spec.menu = product_menu();
  // Both handlers capture locals by reference, so they may run only while this test's frame is
  // alive.
  spec.on_menu = [&](shell::App& a, const std::string& id) {
    EXPECT_EQ(&a, &app);
    EXPECT_TRUE(a.on_loop_thread());
    clicks.push_back(id);
  };
  spec.on_icon = [&](shell::App& a, shell::TrayIconEvent e) {
    EXPECT_TRUE(a.on_loop_thread());
    icon_events.push_back(e);
  };
  auto tray = app.create_tray(spec);
  ASSERT_TRUE(tray.ok()) << tray.error();
  ASSERT_EQ(app.tray("main-tray"), *tray);
  ASSERT_TRUE(pump_until([&] { return !peer.registered_items().empty(); }));
  const std::string path = peer.registered_items().back();
  const std::string me = own_bus_name();
  // The item's Id is the configured identifier and the tray's id joined by a hyphen.
  EXPECT_EQ(*peer.string_property(me, path, kItem, "Id"), "com.zelvio.tray-app-test-main-tray");

  auto layout = peer.layout(me, path + "/Menu");
  ASSERT_TRUE(layout.ok()) << layout.error();
  ASSERT_EQ(layout->root.children.size(), 10u);
  // Index 9 is the last of the ten entries, "quit". The event needs the id that the menu reported
  // for it, which need not equal the index.
  const int quit = layout->root.children[9].id;
  // The types are spelled out because a bare number would parse as int32, while the last argument
  // has to be uint32. The angle brackets box the event data in a variant.
  ASSERT_TRUE(peer.call(me, path + "/Menu", "com.canonical.dbusmenu", "Event",
                        "(" + std::to_string(quit) + ", 'clicked', <int32 0>, uint32 0)")
                  .ok());
  ASSERT_TRUE(peer.call(me, path, kItem, "Activate", "(5, 5)").ok());
  // A successful reply shows only that the call was answered; the handlers may run on a later turn
  // of the loop. Comparing whole lists afterwards also catches a handler that fired twice.
  ASSERT_TRUE(pump_until([&] { return !clicks.empty() && !icon_events.empty(); }));
  EXPECT_EQ(clicks, (std::vector<std::string>{"quit"}));
  EXPECT_EQ(icon_events, (std::vector<shell::TrayIconEvent>{shell::TrayIconEvent::LeftClickUp}));

  // Tray operations from a worker, as the application's update thread may do.
  auto hidden = on_worker([&] { return app.tray("main-tray")->set_visible(false); });
  ASSERT_TRUE(hidden.ok()) << hidden.error();
  // Read back over the bus, so it shows that the change made on the worker has reached what a host
  // sees.
  EXPECT_EQ(*peer.string_property(me, path, kItem, "Status"), "Passive");
  EXPECT_FALSE(app.create_tray(spec).ok());  // one item per id

  // Notifications carry the product name as sender, from the loop and from a worker.
  ASSERT_TRUE(app.notify("Zelvio Drive download complete", "photo.jpg saved to Downloads").ok());
  auto from_worker = on_worker([&] { return app.notify("From a worker", "body"); });
  ASSERT_TRUE(from_worker.ok()) << from_worker.error();
  // Read once, after both notifications were answered, so the two searches below look at the same
  // text.
  const std::string log = notifications->log();
  EXPECT_NE(log.find("Notify \"Zelvio Drive\" 0 \"\" \"Zelvio Drive download complete\" "
                     "\"photo.jpg saved to Downloads\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\"From a worker\" \"body\""), std::string::npos) << log;

  // The clean-up before exit removes the item from the bus.
  app.cleanup_before_exit();
  EXPECT_EQ(app.tray("main-tray"), nullptr);
  // The connection named by me is still open, so the call fails because the menu object is gone,
  // not because its owner is.
  EXPECT_FALSE(peer.layout(me, path + "/Menu").ok());
}

}  // namespace

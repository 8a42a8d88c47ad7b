// The item in a real status area: a desktop panel (xfce4-panel, whose status tray is a
// status-notifier watcher and host) shows the icon on the Xvfb screen, and real mouse and
// keyboard input on it reaches the handlers. The panel starts after the item, so this also
// covers registering with a watcher that appears later.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/process.h"
#include "engine/support/tray_support.h"
#include "shell/gtk/tray.h"

extern char** environ;

using namespace tray_test;
using shell::TrayIconEvent;
using test_support::run_tool;
using test_support::start_process;

namespace {

constexpr int kScreenWidth = 1600;  // tests/run-x11.sh
constexpr int kStripHeight = 48;    // the top panel lies within this strip

struct Rgb {
  int r, g, b;
};
constexpr Rgb kLeft{230, 60, 20};
constexpr Rgb kRight{20, 60, 230};

// A round icon, one colour on its left half and another on its right.
shell::RgbaImage two_colour_icon() {
  shell::RgbaImage img{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = &img.rgba[(y * 32 + x) * 4];
      const Rgb c = x < 16 ? kLeft : kRight;
      const bool inside = (x - 16) * (x - 16) + (y - 16) * (y - 16) < 15 * 15;
      p[0] = static_cast<std::uint8_t>(c.r);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.b);
      p[3] = inside ? 255 : 0;
    }
  }
  return img;
}

bool near(const std::uint8_t* px, Rgb c) {
  return std::abs(px[0] - c.r) < 16 && std::abs(px[1] - c.g) < 16 && std::abs(px[2] - c.b) < 16;
}

// Where the icon is drawn on screen: the middle of the boundary between its two colours.
std::optional<std::pair<int, int>> find_icon() {
  const std::string raw =
      run_tool("import -window root -crop " + std::to_string(kScreenWidth) + "x" +
               std::to_string(kStripHeight) + "+0+0 -depth 8 rgb:- 2>/dev/null");
  if (raw.size() != static_cast<std::size_t>(kScreenWidth) * kStripHeight * 3) return {};
  auto px = [&](int x, int y) {
    return reinterpret_cast<const std::uint8_t*>(&raw[(y * kScreenWidth + x) * 3]);
  };
  int min_y = kStripHeight, max_y = -1, sum_x = 0, n = 0;
  for (int y = 0; y < kStripHeight; ++y) {
    for (int x = 0; x + 1 < kScreenWidth; ++x) {
      if (near(px(x, y), kLeft) && near(px(x + 1, y), kRight)) {
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
        sum_x += x;
        ++n;
      }
    }
  }
  if (n < 4) return {};
  return std::pair{sum_x / n, (min_y + max_y) / 2};
}

// Whether a popup menu is mapped on the screen (the host's menu; tooltips are another type).
bool popup_menu_shown() {
  return run_tool(
             "for w in $(xdotool search --onlyvisible --class '' 2>/dev/null); do "
             "xprop -id \"$w\" _NET_WM_WINDOW_TYPE 2>/dev/null; done")
             .find("_NET_WM_WINDOW_TYPE_POPUP_MENU") != std::string::npos;
}

struct Panel {
  pid_t pid = 0;
  ~Panel() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(TrayInARealPanel, IconIsDrawnAndClicksAndMenuChoicesArrive) {
  TestApp app;
  BusPeer peer;
  std::vector<std::string> clicks;
  std::vector<TrayIconEvent> icon_events;
  shell::TraySpec spec;
  spec.id = "main-tray";
  spec.icon = two_colour_icon();
  spec.tooltip = "Zelvio Drive";
  spec.menu = product_menu();
  spec.on_menu = [&](shell::App&, const std::string& id) { clicks.push_back(id); };
  spec.on_icon = [&](shell::App&, TrayIconEvent e) { icon_events.push_back(e); };
  auto tray = shell::gtk::create_tray_icon(app, std::move(spec));
  ASSERT_TRUE(tray.ok()) << tray.error();

  IncomingCalls calls;
  Panel panel;
  panel.pid = start_process({"xfce4-panel", "--disable-wm-check"});
  ASSERT_GT(panel.pid, 0) << "xfce4-panel could not be started";

  // The panel's watcher lists the item once it registered, and the host draws it.
  const std::string me = own_bus_name();
  ASSERT_TRUE(pump_until(
      [&] {
        auto items =
            peer.property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                          "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
        return items.ok() && items->find(me + "/StatusNotifierItem/") != std::string::npos;
      },
      std::chrono::seconds(30)));
  std::optional<std::pair<int, int>> at;
  ASSERT_TRUE(pump_until([&] { return (at = find_icon()).has_value(); }, std::chrono::seconds(30)))
      << "the icon never appeared in the panel";
  const std::string pos = std::to_string(at->first) + " " + std::to_string(at->second);

  // A left click is a click, not the menu; the middle button has its own event.
  run_tool("xdotool mousemove " + pos + " click 1");
  ASSERT_TRUE(pump_until([&] { return icon_events.size() == 1; }));
  run_tool("xdotool mousemove " + pos + " click 2");
  ASSERT_TRUE(pump_until([&] { return icon_events.size() == 2; }));
  EXPECT_EQ(icon_events,
            (std::vector<TrayIconEvent>{TrayIconEvent::LeftClickUp, TrayIconEvent::MiddleClick}));
  EXPECT_TRUE(clicks.empty());

  // The right button opens the host's menu, built from the exported layout (the host says so
  // with AboutToShow); choosing the third entry (separators are skipped) is Refresh. A host
  // still loading the layout lets the click through to its own panel menu: close that and try
  // again.
  auto menu_opened = [&] { return calls.count("AboutToShowGroup") + calls.count("AboutToShow"); };
  bool ours = false;
  for (int attempt = 0; attempt < 10 && !ours; ++attempt) {
    const std::size_t before = menu_opened();
    run_tool("xdotool mousemove " + pos + " click 3");
    ASSERT_TRUE(pump_until([&] { return popup_menu_shown(); })) << "no menu appeared";
    ours = pump_until([&] { return menu_opened() > before; }, std::chrono::seconds(2));
    if (!ours) {
      run_tool("xdotool key Escape");
      ASSERT_TRUE(pump_until([&] { return !popup_menu_shown(); }));
    }
  }
  ASSERT_TRUE(ours) << "the host never opened the item's menu";
  run_tool("xdotool key Down Down Down Return");
  ASSERT_TRUE(pump_until([&] { return !clicks.empty(); }))
      << "no menu choice arrived; calls: " << [&] {
           std::string out;
           for (const auto& m : calls.all()) out += m + " ";
           return out;
         }();
  EXPECT_EQ(clicks, (std::vector<std::string>{"extra:refresh"}));
  EXPECT_EQ(icon_events.size(), 2u);
}

}  // namespace

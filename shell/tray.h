// The tray icon and its menu (shell/tray.cpp holds its front).
#pragma once

#include "shell/types.h"

namespace shell {

struct MenuItem {
  enum class Kind { Plain, Check, Separator };
  Kind kind = Kind::Plain;
  std::string id;
  std::string label;
  bool enabled = true;
  bool checked = false;
};
using Menu = std::vector<MenuItem>;

enum class TrayIconEvent {
  LeftClickUp,
  LeftDoubleClick,
  LeftDown,
  RightClick,
  MiddleClick,
  Enter,
  Move,
  Leave
};

struct TraySpec {
  std::string id;
  RgbaImage icon;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = false;
  std::function<void(App&, const std::string& item_id)> on_menu;
  std::function<void(App&, TrayIconEvent)> on_icon;
  // Runs on the event-loop thread when the desktop's status-area host appears or goes (see
  // TrayIcon::host_present).
  std::function<void(App&, bool present)> on_host_change;
};

// The icon's calls, like a window's, are carried to the event loop from other threads and fail
// with kLoopStopped once it no longer runs; after the clean-up before exit has taken the icon
// away they fail with kTrayRemoved (the object itself stays until the application goes, so a
// pointer held by a module never dangles).
inline constexpr char kTrayRemoved[] = "the tray icon was removed";

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  std::string id() const { return id_; }
  Status set_menu(const Menu& menu);
  Status set_visible(bool visible);
  Status set_tooltip(const std::string& text);
  // Whether a status-area host shows the icon: the status-notifier watcher says a host is
  // registered. No watcher (or no session bus), or an icon taken away, means none. Any thread.
  bool host_present();

 protected:
  TrayIcon(App& app, std::string id);

 private:
  friend struct SeamAccess;
  // Takes the icon out of the status area for good (the clean-up before exit). Event-loop
  // thread; a second call does nothing.
  void remove();
  template <class T>
  Result<T> act(std::function<Result<T>()> op);

  // The backend's hooks, on the event-loop thread while the icon is there (host_present_impl
  // on any thread).
  virtual Status set_menu_impl(const Menu& menu) = 0;
  virtual Status set_visible_impl(bool visible) = 0;
  virtual Status set_tooltip_impl(const std::string& text) = 0;
  virtual bool host_present_impl() = 0;
  virtual void remove_impl() = 0;

  App& app_;
  const std::string id_;
  std::atomic<bool> removed_{false};
};

}  // namespace shell

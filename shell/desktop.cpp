// The fronts of the tray icon, start at login, and the application's window, tray and
// notification calls: the policy each applies once, before the backend's hook makes the
// platform calls (see shell.h).
#include <utility>

#include "shell/seam/backend_rules.h"
#include "shell/seam/seam.h"

namespace shell {

// ---------------------------------------------------------------- tray icon

TrayIcon::TrayIcon(App& app, std::string id) : app_(app), id_(std::move(id)) {}

template <class T>
Result<T> TrayIcon::act(std::function<Result<T>()> op) {
  // The removed check runs inside the closure, not before the hop, so an icon removed while the
  // call waits for its turn still answers with kTrayRemoved.
  return on_loop<T>(app_, [this, op = std::move(op)]() -> Result<T> {
    if (removed_) return err(kTrayRemoved);
    return op();
  });
}

Status TrayIcon::set_menu(const Menu& menu) {
  // The menu is captured by copy, so the closure does not lean on the caller's reference.
  return act<void>([this, menu] { return set_menu_impl(menu); });
}
Status TrayIcon::set_visible(bool visible) {
  return act<void>([this, visible] { return set_visible_impl(visible); });
}
Status TrayIcon::set_tooltip(const std::string& text) {
  return act<void>([this, text] { return set_tooltip_impl(text); });
}
bool TrayIcon::host_present() {
  // Reads the flag directly, without act: a removed icon answers false and the backend is not
  // asked.
  return !removed_ && host_present_impl();
}
void TrayIcon::remove() {
  // The exchange lets one caller through to remove_impl, however many race here. The flag is up
  // before the platform call, so setters whose turn comes later are refused.
  if (removed_.exchange(true)) return;
  remove_impl();
}

// ---------------------------------------------------------------- autostart

Status Autostart::admitted() const {
  if (!app_.has_plugin("autostart")) return err("the autostart plug-in is not registered");
  return {};
}
Status Autostart::enable() {
  if (Status s = admitted(); !s) return s;
  return enable_impl();
}
Status Autostart::disable() {
  if (Status s = admitted(); !s) return s;
  return disable_impl();
}
Result<bool> Autostart::is_enabled() {
  if (Status s = admitted(); !s) return error_of(s);
  return is_enabled_impl();
}

// ---------------------------------------------------------------- application

Result<Window*> App::create_window(WindowSpec spec) {
  return on_loop<Window*>(*this, [this, spec = std::move(spec)]() -> Result<Window*> {
    if (spec.label.empty()) return err("a window needs a label");
    // The label check and the creation share one closure, so no other loop work can take the label
    // between them.
    if (window(spec.label)) return err("a window labelled \"" + spec.label + "\" already exists");
    return create_window_impl(spec);
  });
}

Result<TrayIcon*> App::create_tray(TraySpec spec) {
  // A bad icon is refused on the calling thread, before any hop to the loop.
  if (Status s = check_rgba(spec.icon); !s) return err("tray icon: " + s.error());
  return on_loop<TrayIcon*>(*this, [this, spec = std::move(spec)]() -> Result<TrayIcon*> {
    if (tray(spec.id)) return err("a tray icon \"" + spec.id + "\" already exists");
    return create_tray_impl(spec);
  });
}

Status App::notify(NotificationSpec spec) {
  if (!has_plugin("notification")) return err("the notification plug-in is not registered");
  return on_loop<void>(*this, [this, spec = std::move(spec)]() -> Status {
    // The closure is not mutable, so its captured spec is const; the changes need a copy.
    NotificationSpec shown = spec;
    // A service without action buttons shows the text alone; the handler then never runs.
    if (!shown.actions.empty() && !notification_actions_supported_impl()) {
      shown.actions.clear();
      shown.on_action = nullptr;
    }
    return notify_impl(std::move(shown));
  });
}

bool App::notification_actions_supported() {
  if (!has_plugin("notification")) return false;
  auto supported = on_loop<bool>(
      *this, [this]() -> Result<bool> { return notification_actions_supported_impl(); });
  // A hop that failed counts as no support, the same answer as a missing plug-in.
  return supported.ok() && *supported;
}

}  // namespace shell

// The tray icon's front: every call goes to the event loop and is refused once the icon was
// removed; the backend's hooks make the platform calls.
#include <utility>

#include "shell/seam/seam.h"

namespace shell {

TrayIcon::TrayIcon(App& app, std::string id) : app_(app), id_(std::move(id)) {}

template <class T>
Result<T> TrayIcon::act(std::function<Result<T>()> op) {
  return on_loop<T>(app_, [this, op = std::move(op)]() -> Result<T> {
    if (removed_) return err(kTrayRemoved);
    return op();
  });
}

Status TrayIcon::set_menu(const Menu& menu) {
  return act<void>([this, menu] { return set_menu_impl(menu); });
}
Status TrayIcon::set_visible(bool visible) {
  return act<void>([this, visible] { return set_visible_impl(visible); });
}
Status TrayIcon::set_tooltip(const std::string& text) {
  return act<void>([this, text] { return set_tooltip_impl(text); });
}
bool TrayIcon::host_present() {
  return !removed_ && host_present_impl();
}
void TrayIcon::remove() {
  if (removed_.exchange(true)) return;
  remove_impl();
}

}  // namespace shell

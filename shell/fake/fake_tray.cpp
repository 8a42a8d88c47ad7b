// The in-memory backend: tray icons.
#include "shell/fake/fake_shell.h"

#include <mutex>

namespace shell::fake {

// ---------------------------------------------------------------- tray

FakeTrayIcon::FakeTrayIcon(FakeApp& app, TraySpec spec)
    : TrayIcon(app, spec.id),
      app_(app),
      spec_(std::move(spec)),
      menu_(spec_.menu),
      tooltip_(spec_.tooltip) {}

// A failure set by fail_set_menu returns before either member changes, so menu() keeps the
// previous menu and menus() gains no entry. It repeats on each call until nullopt replaces it.
Status FakeTrayIcon::set_menu_impl(const Menu& menu) {
  std::lock_guard lock(m_);
  if (fail_set_menu_) return err(*fail_set_menu_);
  menu_ = menu;
  // The spec's menu is not recorded here, so after one successful change menus() holds one entry.
  menus_.push_back(menu);
  return {};
}
Status FakeTrayIcon::set_visible_impl(bool visible) {
  std::lock_guard lock(m_);
  visible_ = visible;
  return {};
}
Status FakeTrayIcon::set_tooltip_impl(const std::string& text) {
  std::lock_guard lock(m_);
  tooltip_ = text;
  return {};
}
Menu FakeTrayIcon::menu() const {
  std::lock_guard lock(m_);
  return menu_;
}
std::vector<Menu> FakeTrayIcon::menus() const {
  std::lock_guard lock(m_);
  return menus_;
}
bool FakeTrayIcon::visible() const {
  std::lock_guard lock(m_);
  return visible_;
}
std::string FakeTrayIcon::tooltip() const {
  std::lock_guard lock(m_);
  return tooltip_;
}
void FakeTrayIcon::fail_set_menu(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  fail_set_menu_ = std::move(e);
}
void FakeTrayIcon::click_menu(const std::string& item_id) {
  // m_ is not held, so a handler may change this icon's menu without deadlocking. The id is passed
  // on without a lookup in menu_.
  if (spec_.on_menu) spec_.on_menu(app_, item_id);
}
bool FakeTrayIcon::host_present_impl() {
  std::lock_guard lock(m_);
  return host_present_;
}

void FakeTrayIcon::remove_impl() {
  std::lock_guard lock(m_);
  removed_ = true;
  visible_ = false;
}
bool FakeTrayIcon::removed() const {
  std::lock_guard lock(m_);
  return removed_;
}

void FakeTrayIcon::simulate_host(bool present) {
  {
    std::lock_guard lock(m_);
    // Presence starts as true, so simulate_host(true) on a new icon ends here and runs no handler.
    if (host_present_ == present) return;
    host_present_ = present;
  }
  // The lock's scope has closed: the handler can ask host_present_impl, which takes m_ again, and
  // gets the new state.
  if (spec_.on_host_change) spec_.on_host_change(app_, present);
}

void FakeTrayIcon::icon_event(TrayIconEvent event) {
  if (spec_.on_icon) spec_.on_icon(app_, event);
}

}  // namespace shell::fake

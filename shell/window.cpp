// The front of every backend's windows: the policy each call applies once, before the
// backend's hook makes the platform calls (see Window in shell.h).
#include <cmath>
#include <optional>
#include <utility>

#include "shell/seam/backend_rules.h"
#include "shell/seam/seam.h"

namespace shell {

Window::Window(App& app, std::string label) : app_(app), label_(std::move(label)) {}

template <class T>
Result<T> Window::act(std::function<Result<T>()> op) {
  // The check runs on the loop, where the window is destroyed, so no hook meets a window that
  // went while the call was on its way.
  return on_loop<T>(app_, [this, op = std::move(op)]() -> Result<T> {
    if (is_destroyed()) return err(kWindowDestroyed);
    return op();
  });
}

Status Window::show() {
  return act<void>([this] { return show_impl(); });
}
Status Window::hide() {
  return act<void>([this] { return hide_impl(); });
}
Status Window::minimize() {
  return act<void>([this] { return minimize_impl(); });
}
Status Window::unminimize() {
  return act<void>([this] { return unminimize_impl(); });
}
Status Window::maximize() {
  return act<void>([this] { return maximize_impl(); });
}
Status Window::unmaximize() {
  return act<void>([this] { return unmaximize_impl(); });
}
Result<bool> Window::is_maximized() {
  return act<bool>([this] { return is_maximized_impl(); });
}
Result<bool> Window::is_minimized() {
  return act<bool>([this] { return is_minimized_impl(); });
}
Result<bool> Window::is_visible() {
  return act<bool>([this] { return is_visible_impl(); });
}
Status Window::present() {
  return act<void>([this] { return present_impl(); });
}
Status Window::set_always_on_top(bool on) {
  return act<void>([this, on] { return set_always_on_top_impl(on); });
}
Status Window::set_focus() {
  return act<void>([this] { return set_focus_impl(); });
}
Status Window::set_decorations(bool on) {
  return act<void>([this, on] { return set_decorations_impl(on); });
}
Status Window::set_shadow(bool on) {
  return act<void>([this, on] { return set_shadow_impl(on); });
}

Status Window::set_opacity(double opacity) {
  if (std::isnan(opacity)) return err("opacity is not a number");
  const double a = opacity < 0.0 ? 0.0 : (opacity > 1.0 ? 1.0 : opacity);
  return act<void>([this, a]() -> Status {
    // A fully opaque window needs nothing of the display, so it never fails for want of a
    // compositor: that is how a translucent window is made whole again anywhere.
    if (a < 1.0) {
      if (Status s = can_blend_impl(); !s) return s;
    }
    return set_opacity_impl(a);
  });
}

Status Window::set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                    std::uint8_t a) {
  return act<void>([this, r, g, b, a] { return set_background_color_impl(r, g, b, a); });
}
Status Window::set_fullscreen(bool on) {
  return act<void>([this, on] { return set_fullscreen_impl(on); });
}
Result<bool> Window::is_fullscreen() {
  return act<bool>([this] { return is_fullscreen_impl(); });
}
Status Window::destroy() {
  return act<void>([this] { return destroy_impl(); });
}

void Window::report_destroyed() {
  if (destroyed_.exchange(true)) return;
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Destroyed;
  app_.dispatch_window_event(*this, ev);
}

void Window::report_event(WindowEvent& ev) {
  app_.dispatch_window_event(*this, ev);
}

bool Window::report_key(const KeyPress& key) {
  const std::optional<Shortcut> shortcut = shortcut_for_key(key);
  if (!shortcut) return false;  // the page's
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Shortcut;
  ev.shortcut = *shortcut;
  report_event(ev);
  return true;
}

}  // namespace shell

// The in-memory backend: windows, recorded instead of drawn.
#include "shell/fake/fake_shell.h"

#include <mutex>

#include "shell/fake/fake_text.h"

namespace shell::fake {
using detail::bool_text;
using detail::number_text;

// ---------------------------------------------------------------- window

FakeWindow::FakeWindow(FakeApp& app, const WindowSpec& spec)
    : Window(app, spec.label),
      app_(app),
      spec_(spec),
      view_(app, spec.label, spec.first_page, spec.hooks),
      visible_(spec.visible) {}

// Common path of the calls that change the window. name is the key for fail_operation, text is
// what the log shows: failing "set_opacity" also fails the call logged as "set_opacity(0.5)".
// effect runs with m_ held, so it may only set fields and must not call a method that locks.
Status FakeWindow::op(const std::string& name, const std::string& text,
                      const std::function<void()>& effect) {
  const bool carried = app_.running_carried_call();
  std::lock_guard lock(m_);
  // Logged before the failure check, so a failed call is in the log although its effect did not
  // happen.
  log_.push_back(text);
  // A second entry for calls carried over to the loop; off_loop_ is thus a subset of log_, in the
  // same order.
  if (carried) off_loop_.push_back(text);
  if (auto it = failures_.find(name); it != failures_.end()) return err(it->second);
  effect();
  return {};
}

Status FakeWindow::show_impl() {
  return op("show", "show", [&] { visible_ = true; });
}
Status FakeWindow::hide_impl() {
  return op("hide", "hide", [&] {
    // Leaves minimized_ alone: a window minimised, hidden and shown again is still minimised.
    // present_impl clears that as well.
    visible_ = false;
    focused_ = false;
  });
}
Status FakeWindow::minimize_impl() {
  // visible_ stays true, so code asking whether the window is on screen must test both flags.
  return op("minimize", "minimize", [&] { minimized_ = true; });
}
Status FakeWindow::unminimize_impl() {
  return op("unminimize", "unminimize", [&] { minimized_ = false; });
}
Status FakeWindow::maximize_impl() {
  return op("maximize", "maximize", [&] { maximized_ = true; });
}
Status FakeWindow::unmaximize_impl() {
  return op("unmaximize", "unmaximize", [&] { maximized_ = false; });
}
Status FakeWindow::set_fullscreen_impl(bool on) {
  return op("set_fullscreen", std::string("set_fullscreen(") + (on ? "true" : "false") + ")",
            [&] { fullscreen_ = on; });
}

Result<bool> FakeWindow::is_fullscreen_impl() {
  // The state queries bypass op: they are not logged, and fail_operation does not affect them.
  std::lock_guard lock(m_);
  return fullscreen_;
}

Result<bool> FakeWindow::is_maximized_impl() {
  std::lock_guard lock(m_);
  return maximized_;
}
Result<bool> FakeWindow::is_minimized_impl() {
  std::lock_guard lock(m_);
  return minimized_;
}
Result<bool> FakeWindow::is_visible_impl() {
  std::lock_guard lock(m_);
  return visible_;
}
Status FakeWindow::present_impl() {
  return op("present", "present", [&] {
    visible_ = true;
    minimized_ = false;
    focused_ = true;
  });
}
Status FakeWindow::set_always_on_top_impl(bool on) {
  return op("set_always_on_top", "set_always_on_top(" + bool_text(on) + ")", [&] { on_top_ = on; });
}
Status FakeWindow::set_focus_impl() {
  return op("set_focus", "set_focus", [&] { focused_ = true; });
}
Status FakeWindow::set_decorations_impl(bool on) {
  return op("set_decorations", "set_decorations(" + bool_text(on) + ")", [&] { decorated_ = on; });
}
Status FakeWindow::set_shadow_impl(bool on) {
  // Logged and able to fail like the others, but there is no state to change.
  return op("set_shadow", "set_shadow(" + bool_text(on) + ")", [] {});
}
Status FakeWindow::can_blend_impl() {
  std::lock_guard lock(m_);
  // Governed by set_opacity_supported. set_opacity_impl does not consult this flag itself.
  if (!opacity_supported_) return err("the display cannot blend windows (no compositor)");
  return {};
}
Status FakeWindow::set_opacity_impl(double opacity) {
  return op("set_opacity", "set_opacity(" + number_text(opacity) + ")",
            [&] { opacity_ = opacity; });
}
Status FakeWindow::set_background_color_impl(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                             std::uint8_t a) {
  // std::to_string takes the bytes as integers, so 255, 0, 0, 128 gives
  // "set_background_color(255,0,0,128)". The colour is kept only in the log.
  return op("set_background_color",
            "set_background_color(" + std::to_string(r) + "," + std::to_string(g) + "," +
                std::to_string(b) + "," + std::to_string(a) + ")",
            [] {});
}

Status FakeWindow::destroy_impl() {
  auto s = op("destroy", "destroy", [&] { visible_ = false; });
  // A destroy made to fail leaves visible_ as it was and is not reported, so the window stays in
  // use.
  if (!s) return s;
  // Must come after op has returned and released m_, so that code reached by the report can query
  // this window.
  report_destroyed();
  return s;
}

std::vector<std::string> FakeWindow::log() const {
  std::lock_guard lock(m_);
  return log_;
}
std::vector<std::string> FakeWindow::off_loop_log() const {
  std::lock_guard lock(m_);
  return off_loop_;
}
void FakeWindow::clear_log() {
  std::lock_guard lock(m_);
  // Both logs go together, which keeps off_loop_ a subset of log_. Window state and set failures
  // remain.
  log_.clear();
  off_loop_.clear();
}
bool FakeWindow::visible() const {
  std::lock_guard lock(m_);
  return visible_;
}
bool FakeWindow::minimized() const {
  std::lock_guard lock(m_);
  return minimized_;
}
bool FakeWindow::maximized() const {
  std::lock_guard lock(m_);
  return maximized_;
}
bool FakeWindow::always_on_top() const {
  std::lock_guard lock(m_);
  return on_top_;
}
bool FakeWindow::focused() const {
  std::lock_guard lock(m_);
  return focused_;
}
bool FakeWindow::decorated() const {
  std::lock_guard lock(m_);
  return decorated_;
}
bool FakeWindow::destroyed() const {
  return is_destroyed();
}
std::optional<double> FakeWindow::opacity() const {
  std::lock_guard lock(m_);
  return opacity_;
}
void FakeWindow::set_opacity_supported(bool on) {
  std::lock_guard lock(m_);
  opacity_supported_ = on;
}
void FakeWindow::fail_operation(const std::string& name, std::string error) {
  std::lock_guard lock(m_);
  // Keyed by the bare operation name, without arguments, and kept for each later call. A second
  // error for the same name replaces the first.
  failures_[name] = std::move(error);
}
void FakeWindow::set_minimized_state(bool on) {
  std::lock_guard lock(m_);
  // Changes the state without a log entry or an event, unlike minimize_impl.
  minimized_ = on;
}

// Returns false only if a handler set close_prevented on the event. An already destroyed window
// returns true without an event. The result of destroy is dropped, so true means that closing was
// not prevented; destroyed() tells whether the window is gone.
bool FakeWindow::simulate_close_request() {
  if (destroyed()) return true;
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::CloseRequested;
  report_event(ev);
  if (ev.close_prevented) return false;
  (void)destroy();
  return true;
}

void FakeWindow::simulate_shortcut(Shortcut shortcut) {
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Shortcut;
  ev.shortcut = shortcut;
  report_event(ev);
}

bool FakeWindow::simulate_key(const KeyPress& key) {
  return report_key(key);
}

void FakeWindow::simulate_focus(bool focused) {
  {
    // Released before the event is reported, so handlers can call focused() and see the new value.
    // Nothing is logged.
    std::lock_guard lock(m_);
    focused_ = focused;
  }
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Focused;
  ev.focused = focused;
  report_event(ev);
}

}  // namespace shell::fake

/*
 * Turns keyboard shortcuts of the main window into actions, and keeps the page's zoom in step with
 * the settings. The stored level, not the web view's, is the starting point of each zoom step: it
 * is read from the settings, moved along a fixed ladder, set on the view and written back.
 * Start-up has to apply the stored level once, or the first step would start from a level the page
 * does not show.
 */
#include "webapp_base/shortcuts.h"

#include <cmath>
#include <iterator>

#include "tray_base/quit.h"
#include "tray_base/state.h"
#include "tray_base/window.h"
#include "webapp_base/chrome_actions.h"
#include "webapp_base/host_preference.h"
#include "webapp_base/session.h"

namespace webapp {
namespace {

constexpr double kZoomLadder[] = {0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                  1.25, 1.5,  1.75, 2.0, 2.5, 3.0};
// Levels closer than this are the same step (a stored level may have been rounded).
constexpr double kSameStep = 0.001;

double current_zoom(shell::App& app) {
  auto s = tray::settings_snapshot(app);
  return s ? stored_zoom(*s) : 1.0;
}

// Sets the zoom of the main web view and stores it; a failed save keeps the level for this run.
void set_zoom(shell::App& app, double level) {
  if (shell::WebView* view = app.web_view(kMainLabel)) (void)view->set_zoom(level);
  auto state = app.state<tray::TrayBaseState>();
  if (!state) return;
  std::lock_guard lock(state->settings->mutex);
  auto& s = state->settings->value;
  auto it = s.extra.find(kZoomKey);
  // An unchanged level skips the write to disk: zooming in at 3.0 yields 3.0 again and ends here.
  // The lock covers both this test and the save, so no other holder of the mutex can change the
  // settings in between.
  if (it != s.extra.end() && it->second.is_number() && it->second.get<double>() == level) return;
  s.extra[kZoomKey] = level;
  (void)tray::save_settings(state->settings_path, s);
}

void toggle_full_screen(shell::App& app) {
  shell::Window* w = app.window(kMainLabel);
  if (w == nullptr) return;
  // A failed query counts as "not full screen", so the toggle then asks for full screen.
  auto full = w->is_fullscreen();
  (void)w->set_fullscreen(!(full.ok() && *full));
}

}  // namespace

double next_zoom(double current, bool in) {
  if (in) {
    // Relies on the ladder being in ascending order. A level off the ladder moves to its
    // neighbour: 1.3 goes up to 1.5. A stored 0.6695 counts as 0.67 and goes to 0.75, not to 0.67.
    for (double step : kZoomLadder)
      if (step > current + kSameStep) return step;
    return kZoomLadder[std::size(kZoomLadder) - 1];
  }
  for (auto it = std::rbegin(kZoomLadder); it != std::rend(kZoomLadder); ++it)
    if (*it < current - kSameStep) return *it;
  return kZoomLadder[0];
}

double stored_zoom(const tray::PersistedSettings& s) {
  auto it = s.extra.find(kZoomKey);
  if (it == s.extra.end() || !it->second.is_number()) return 1.0;
  const double v = it->second.get<double>();
  // NaN passes both range comparisons, so it needs the test of its own.
  if (!std::isfinite(v) || v < kMinZoom || v > kMaxZoom) return 1.0;
  return v;
}

void apply_stored_zoom(shell::App& app) {
  const double level = current_zoom(app);
  if (level == 1.0) return;
  if (shell::WebView* view = app.web_view(kMainLabel)) (void)view->set_zoom(level);
}

void perform_shortcut(shell::App& app, shell::Shortcut shortcut) {
  switch (shortcut) {
    case shell::Shortcut::Refresh: {
      auto shared = app.state<SharedStartUrl>();
      if (shared) perform_chrome_action(app, "refresh", shared->get());
      return;
    }
    case shell::Shortcut::Close:
      perform_chrome_action(app, "close", {});
      return;
    case shell::Shortcut::Quit:
      tray::quit_application(app);
      return;
    case shell::Shortcut::ZoomIn:
      set_zoom(app, next_zoom(current_zoom(app), true));
      return;
    case shell::Shortcut::ZoomOut:
      set_zoom(app, next_zoom(current_zoom(app), false));
      return;
    case shell::Shortcut::ZoomReset:
      set_zoom(app, 1.0);
      return;
    case shell::Shortcut::FullScreen:
      toggle_full_screen(app);
      return;
  }
}

void on_shortcut_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::Shortcut) return;
  if (window.label() != kMainLabel) return;
  perform_shortcut(app, event.shortcut);
}

}  // namespace webapp

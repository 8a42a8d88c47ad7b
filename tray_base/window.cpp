#include "tray_base/window.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "tray_base/quit.h"
#include "tray_base/state.h"
#include "tray_base/tray.h"

namespace tray {
namespace {

using namespace std::chrono_literals;

// A show may be asked for just before the main window exists (a second launch during
// start-up): it looks for the window up to six times, 10 ms apart. The looks are loop timers, so
// the loop goes on creating the window in between.
constexpr int kShowAttempts = 6;
constexpr auto kShowRetryWait = 10ms;

void show_work(shell::App& app, int attempt = 1) {
  shell::Window* window = find_main_window(app);
  if (window == nullptr) {
    // Without a running loop (the fall-back on the calling thread) nothing can create the
    // window any more: the show ends here.
    if (attempt < kShowAttempts) {
      (void)app.post_delayed([&app, attempt] { show_work(app, attempt + 1); }, kShowRetryWait);
    }
    return;
  }

  auto state = app.state<TrayBaseState>();
  bool always_on_top = false;
  std::optional<double> opacity;
  if (state) {
    std::lock_guard lock(state->settings->mutex);
    always_on_top = state->settings->value.always_on_top;
    opacity = state->settings->value.opacity;
  }
  (void)window->unminimize();
  (void)window->show();
  (void)window->present();  // restore, raise and take input focus
  // Briefly top-most, then focus, then back: window managers that refuse to raise a window on
  // request still raise a top-most one.
  if (!always_on_top) (void)window->set_always_on_top(true);
  (void)window->set_focus();
  if (!always_on_top) (void)window->set_always_on_top(false);
  if (opacity) (void)apply_window_opacity(*window, *opacity);

  if (auto flags = window_flags(app)) {
    flags->main_window_visible.store(true);
    flags->main_window_shown_once.store(true);
  }
}

void hide_work(shell::App& app) {
  if (auto* window = find_main_window(app)) (void)window->hide();
  if (auto flags = window_flags(app)) flags->main_window_visible.store(false);
}

void minimise_work(shell::App& app) {
  auto* window = find_main_window(app);
  if (window == nullptr) return;
  (void)window->show();  // a window hidden earlier must be mapped to be minimised
  (void)window->minimize();
}

bool window_shown(shell::App& app) {
  auto flags = window_flags(app);
  return flags && (flags->main_window_visible.load() || flags->main_window_shown_once.load());
}

// The start-up watchdog: a window the first show missed (a slow window manager, a lost
// request) is shown again after 150 ms, 400 ms and 1.2 s. Each step is a loop timer.
constexpr std::chrono::milliseconds kWatchdogWaits[] = {150ms, 400ms, 1200ms};

void watchdog_step(shell::App& app, std::size_t step) {
  if (window_shown(app) || should_start_hidden(app)) return;
  show_main_window(app);
  if (step + 1 < std::size(kWatchdogWaits)) {
    (void)app.post_delayed([&app, step] { watchdog_step(app, step + 1); },
                           kWatchdogWaits[step + 1]);
  }
}

}  // namespace

std::shared_ptr<WindowFlags> window_flags(shell::App& app) {
  return app.state<WindowFlags>();
}

std::string main_window_label(shell::App& app) {
  auto state = app.state<TrayBaseState>();
  return state ? state->main_window_label : std::string("main");
}

shell::Window* find_main_window(shell::App& app) {
  const std::string label = main_window_label(app);
  if (auto* w = app.window(label)) return w;
  const auto all = app.windows();
  for (auto* w : all) {
    if (w->label() == label) return w;
  }
  return all.empty() ? nullptr : all.front();
}

void show_main_window(shell::App& app) {
  if (!app.post([&app] { show_work(app); })) show_work(app);
}

void hide_main_window(shell::App& app) {
  if (!app.post([&app] { hide_work(app); })) hide_work(app);
}

bool status_area_host_present(shell::App& app) {
  auto* icon = app.tray(kTrayId);
  return icon != nullptr && icon->host_present();
}

void close_main_window(shell::App& app) {
  if (status_area_host_present(app)) {
    hide_main_window(app);
  } else if (!app.post([&app] { minimise_work(app); })) {
    minimise_work(app);
  }
}

void on_status_area_host_change(shell::App& app, bool present) {
  if (present) return;
  // Only a window that was shown and then hidden to the tray: one kept hidden from the start
  // (start minimised) is still reached by launching the program again.
  auto flags = window_flags(app);
  if (!flags || !flags->main_window_shown_once.load()) return;
  auto* window = find_main_window(app);
  if (window == nullptr) return;
  auto visible = window->is_visible();
  if (visible.ok() && !*visible) minimise_work(app);
}

bool apply_window_opacity(shell::Window& window, double opacity) {
  if (std::isnan(opacity)) opacity = 1.0;
  opacity = std::clamp(opacity, 0.0, 1.0);
  const long alpha = std::lround(opacity * 255.0);
  if (alpha >= 255) {
    // Fully opaque is what every display shows without blending.
    (void)window.set_opacity(1.0);
    return true;
  }
  return window.set_opacity(opacity).ok();
}

std::string opacity_style_script(double opacity) {
  char buf[400];
  // Shortest text that reads back to the same number, never with an exponent: 1 -> "1".
  auto r = std::to_chars(buf, buf + sizeof buf, opacity, std::chars_format::fixed);
  const std::string number = r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string("1");
  return "document.documentElement.style.opacity = '" + number + "';";
}

void apply_opacity(shell::App& app, double opacity) {
  if (std::isnan(opacity)) opacity = 1.0;
  opacity = std::clamp(opacity, 0.0, 1.0);
  auto* window = find_main_window(app);
  if (window == nullptr) return;
  const bool blended = apply_window_opacity(*window, opacity);
  if (auto* view = window->web_view()) {
    (void)view->evaluate_script(blended ? std::string(kClearOpacityStyleScript)
                                        : opacity_style_script(opacity));
  }
}

bool has_start_minimised_switch(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kStartMinimisedSwitch) != args.end();
}

bool should_start_hidden(shell::App& app) {
  if (has_start_minimised_switch(app.args())) return true;
  auto s = settings_snapshot(app);
  return s && s->start_minimised;
}

void apply_startup_settings(shell::App& app) {
  auto s = settings_snapshot(app);
  if (!s) return;
  auto state = app.state<TrayBaseState>();
  if (auto* window = find_main_window(app)) (void)window->set_always_on_top(s->always_on_top);
  apply_opacity(app, s->opacity);
  auto flags = window_flags(app);
  if (!flags || flags->startup_show_done.exchange(true)) return;
  if (has_start_minimised_switch(app.args())) return;
  if (s->start_minimised) return;
  if (!state->show_on_start) return;
  show_main_window(app);
  // Without the watchdog the show already posted still happens; nothing more to do.
  (void)app.post_delayed([&app] { watchdog_step(app, 0); }, kWatchdogWaits[0]);
}

void pin_full_opacity(shell::App& app) {
  if (auto state = app.state<TrayBaseState>()) {
    std::lock_guard lock(state->settings->mutex);
    auto& s = state->settings->value;
    if (!(std::fabs(s.opacity - 1.0) <= 0x1p-52)) {
      s.opacity = 1.0;
      (void)save_settings(state->settings_path, s);
    }
  }
  apply_opacity(app, 1.0);
}

void apply_frameless_style(shell::App& app) {
  auto* window = app.window("main");
  if (window == nullptr) return;
  (void)window->set_decorations(false);
  (void)window->set_shadow(true);
}

void sync_autostart(shell::App& app) {
  auto s = settings_snapshot(app);
  if (!s) return;
  if (s->start_minimised) {
    (void)app.autostart().enable();
  } else {
    (void)app.autostart().disable();
  }
}

void set_main_window_always_on_top(shell::App& app, bool on) {
  if (auto* window = find_main_window(app)) (void)window->set_always_on_top(on);
}

void on_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event) {
  if (window.label() != main_window_label(app)) return;
  switch (event.kind) {
    case shell::WindowEvent::Kind::CloseRequested:
      if (quit_flag_set(app)) return;
      event.prevent_close();
      close_main_window(app);
      return;
    case shell::WindowEvent::Kind::Focused:
      if (auto flags = window_flags(app)) flags->main_window_visible.store(event.focused);
      return;
    case shell::WindowEvent::Kind::Destroyed:
    case shell::WindowEvent::Kind::Shortcut:  // the web-app module's
      return;
  }
}

void on_main_page_load(shell::App& app, shell::WebView& view, const std::string&,
                       shell::PageLoadEvent event) {
  if (event != shell::PageLoadEvent::Finished) return;
  if (view.label() != main_window_label(app)) return;
  if (should_start_hidden(app)) return;
  auto state = app.state<TrayBaseState>();
  auto flags = window_flags(app);
  if ((!state || state->show_on_start) && !(flags && flags->main_window_shown_once.load())) {
    show_main_window(app);
  }
}

shell::Builder& register_tray_plugins(shell::Builder& builder) {
  auto named = [](std::string name) {
    shell::Plugin p;
    p.name = std::move(name);
    return p;
  };
  builder.plugin(named("opener"));
  shell::Plugin single = named("single-instance");
  // The new process has already been told to end. Its "--quit" runs the tray's Quit; any
  // other launch brings the window forward.
  single.on_second_instance = [](shell::App& app, const std::vector<std::string>& args,
                                 const std::string&) {
    if (std::find(args.begin(), args.end(), kQuitSwitch) != args.end()) {
      quit_application(app);
    } else {
      show_main_window(app);
    }
  };
  builder.plugin(std::move(single));
  builder.plugin(named("autostart"));  // no extra launch arguments
  builder.plugin(named("updater"));
  builder.on_page_load(on_main_page_load);
  return builder;
}

}  // namespace tray

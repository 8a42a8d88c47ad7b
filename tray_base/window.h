// Showing, hiding and styling the main window; start-up visibility; autostart; the plug-ins
// and hooks the tray module adds to the application.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace tray {

inline constexpr const char* kStartMinimisedSwitch = "--start-minimised";
// A launch with this switch asks the running instance to quit (the tray's Quit).
inline constexpr const char* kQuitSwitch = "--quit";

// The main window's visibility flags (sequentially consistent atomics), registered in the
// application's state by init_tray_base.
struct WindowFlags {
  std::atomic<bool> main_window_visible{false};
  std::atomic<bool> main_window_shown_once{false};
  std::atomic<bool> startup_show_done{false};
};
// The application's flags; nothing before init_tray_base.
std::shared_ptr<WindowFlags> window_flags(shell::App& app);

// The label of the main window ("main" without TrayBaseState).
std::string main_window_label(shell::App& app);

// The window with the main label, else the first window whose label matches, else the first
// window of the application; nothing without windows.
shell::Window* find_main_window(shell::App& app);

// Brings the main window to the front (restored, shown, focused). Runs on the event loop; when
// posting fails it runs on the calling thread. A main window that does not exist yet is looked
// for again, up to six looks 10 ms apart, each a loop timer.
void show_main_window(shell::App& app);
// Hides the main window to the tray, the same way.
void hide_main_window(shell::App& app);
// Whether a status-area host shows the tray icon (false without the icon).
bool status_area_host_present(shell::App& app);
// What closing the main window does while the application runs on: hidden to the tray when a
// status-area host shows the icon, otherwise minimised, so the window stays reachable from the
// dock or task bar. Posted like hide_main_window.
void close_main_window(shell::App& app);
// The tray icon's host went (or came): a window hidden to the tray is brought back minimised
// when no host is left to show the icon.
void on_status_area_host_change(shell::App& app, bool present);

// Whole-window opacity. False when the display cannot blend windows; a fully opaque window
// needs no blending and always succeeds.
bool apply_window_opacity(shell::Window& window, double opacity);
// The page-style fall-back for a display that cannot blend windows.
std::string opacity_style_script(double opacity);  // "...opacity = '0.5';"
inline constexpr const char* kClearOpacityStyleScript =
    "document.documentElement.style.opacity = '';";
// Window opacity, with the page-style fall-back when the window cannot be blended.
void apply_opacity(shell::App& app, double opacity);

// Always-on-top, opacity and the first show (unless starting hidden), once, at start-up; also
// starts the start-up watchdog: loop timers that show a window the first show missed, 150 ms,
// then 400 ms, then 1.2 s later.
void apply_startup_settings(shell::App& app);
// The start-up opacity pin: a stored opacity other than 1.0 is set to 1.0 and saved (a save
// error is ignored), then the window is made fully opaque with apply_opacity.
void pin_full_opacity(shell::App& app);
// Decorations off, shadow on, for the window labelled "main".
void apply_frameless_style(shell::App& app);

bool has_start_minimised_switch(const std::vector<std::string>& args);
// The switch, else the stored startMinimised (false without TrayBaseState).
bool should_start_hidden(shell::App& app);
// Enables autostart when startMinimised is stored true, disables it otherwise.
void sync_autostart(shell::App& app);
void set_main_window_always_on_top(shell::App& app, bool on);

// The application's window-event handler: a close of the main window runs close_main_window
// unless the application is quitting; focus changes update main_window_visible.
void on_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);
// The page-load hook: shows a window the start-up path did not show at its first finished load.
void on_main_page_load(shell::App& app, shell::WebView& view, const std::string& url,
                       shell::PageLoadEvent event);

// Adds, in this order: "opener", "single-instance" (a second launch shows the main window, or
// runs quit_application when its arguments hold kQuitSwitch),
// "autostart" (no extra arguments), "updater", then on_main_page_load as a page-load hook.
shell::Builder& register_tray_plugins(shell::Builder& builder);

}  // namespace tray

// The main window's keyboard shortcuts: refresh, close, quit, zoom and full screen.
#pragma once

#include <optional>

#include "shell/shell.h"
#include "tray_base/settings.h"

namespace webapp {

// The settings member that keeps the page's zoom level across restarts.
inline constexpr const char* kZoomKey = "zoom";
inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;

// The next level up (`in`) or down from `current` on the ladder of zoom levels; the ends stay.
double next_zoom(double current, bool in);
// The stored zoom: a number within [kMinZoom, kMaxZoom]; anything else (absent, not a number,
// out of range) reads as 1.0.
double stored_zoom(const tray::PersistedSettings& s);

// Applies the stored zoom to the main web view (at start-up).
void apply_stored_zoom(shell::App& app);

// Carries out a shortcut of the main window (event-loop thread): Refresh as the bar's Refresh,
// Close as the bar's Close, Quit as the tray's Quit, zoom in, out and back (stored), full
// screen on and off.
void perform_shortcut(shell::App& app, shell::Shortcut shortcut);

// The window-event handler for shortcuts of the main window.
void on_shortcut_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace webapp

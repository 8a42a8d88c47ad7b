// The tray icon "main-tray" and its menu.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "tray_base/state.h"

namespace tray {

inline constexpr const char* kTrayId = "main-tray";

// Everything the menu shows, copied out of TrayBaseState.
struct TrayMenuModel {
  std::string app_name;
  std::string version_text;
  bool show_hide_items = true;
  bool always_on_top_item = true;
  bool always_on_top = false;
  bool start_minimised = false;
  std::vector<ExtraMenuItem> extra_items;
  shell::Language language;  // of the labels; the extra items come labelled
};

// The menu, top to bottom: Show, [Hide], separator, [Always on Top], Start Minimised,
// [separator, extra items], separator, Check for Updates, Version (disabled), Quit.
shell::Menu make_tray_menu(const TrayMenuModel& model);

// The menu from the current TrayBaseState; an error without it.
shell::Result<shell::Menu> build_tray_menu(shell::App& app);

// Creates the tray icon (tooltip: the given text, else the application name) and starts the
// background update thread.
shell::Status build_tray(shell::App& app, std::optional<std::string> tooltip);

// Installs a fresh menu on "main-tray"; failures are ignored.
void rebuild_tray_menu(shell::App& app);

// The menu handler (event-loop thread).
void handle_menu_event(shell::App& app, const std::string& id);

// The icon handler: a left click (on release) or a left double click shows the main window.
void handle_tray_icon_event(shell::App& app, shell::TrayIconEvent event);

// "extra:refresh" -> "refresh"; the prefix is removed as often as it repeats. Nothing for ids
// that do not start with it.
std::optional<std::string> extra_action_id(const std::string& menu_id);

}  // namespace tray

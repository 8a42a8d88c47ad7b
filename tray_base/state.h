// The tray module's configuration and shared state, registered in the application's registry.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "tray_base/settings.h"

namespace tray {

// A caller-defined tray menu item: shown as `label`, reported as "tray:action" with `id`.
struct ExtraMenuItem {
  std::string id;
  std::string label;
};

struct TrayBaseConfig {
  std::string app_name = "App";
  std::string settings_file = "settings.json";
  std::vector<ExtraMenuItem> extra_menu_items;
  std::string main_window_label = "main";
  // Applied only when the settings file is missing or unusable.
  std::map<std::string, shell::Json> settings_defaults;
  bool show_hide_items = true;
  bool always_on_top_item = true;
  bool show_on_start = true;
};

// The one settings record and its lock. Hold the lock only to read, change and save; never
// while waiting on a window, the event loop or another lock.
struct SettingsSlot {
  std::mutex mutex;
  PersistedSettings value;
};

struct ExtraMenuItemsSlot {
  std::mutex mutex;
  std::vector<ExtraMenuItem> items;
};

using BeforeQuitHook = std::function<void()>;

struct BeforeQuitHookSlot {
  std::mutex mutex;
  std::shared_ptr<const BeforeQuitHook> hook;
};

struct TrayBaseState {
  std::string app_name;
  std::string settings_path;
  std::string main_window_label;
  std::shared_ptr<SettingsSlot> settings;
  std::shared_ptr<ExtraMenuItemsSlot> extra_menu_items;
  std::shared_ptr<BeforeQuitHookSlot> before_quit_hook;
  bool show_hide_items = true;
  bool always_on_top_item = true;
  bool show_on_start = true;
};

// Set once the application has started to quit on its own account; from then on a close of the
// main window really closes it.
struct QuitFlag {
  std::atomic<bool> value{false};
};

// Resolves the data folder (the application's data folder, else the working directory, else
// "."), loads the settings and registers TrayBaseState and QuitFlag. A settings file that
// exists but cannot be read is an error; nothing is registered then.
shell::Status init_tray_base(shell::App& app, const TrayBaseConfig& config);

// A copy of the settings record, or nothing without TrayBaseState.
std::optional<PersistedSettings> settings_snapshot(shell::App& app);

// Whether QuitFlag is registered and set.
bool quit_flag_set(shell::App& app);
// Sets or clears QuitFlag (atomic exchange) when it is registered.
void store_quit_flag(shell::App& app, bool value);

}  // namespace tray

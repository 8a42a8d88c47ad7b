/*
 * Sets up the tray module's shared state at start-up and gives other code short ways to read it.
 * init_tray_base settles on a data folder, loads the settings from it and fills the registry last,
 * so a failed load returns before anything is registered. The accessors look their object up on
 * each call and cope with its absence. Settings are copied out under a lock; the quit flag is
 * atomic and needs none.
 */
#include "tray_base/state.h"

#include <filesystem>

#include "base/file.h"
#include "base/platform.h"
#include "tray_base/window.h"

namespace tray {

shell::Status init_tray_base(shell::App& app, const TrayBaseConfig& config) {
  std::filesystem::path folder;
  // An error and an empty path are treated alike: both fall back to the working directory.
  if (auto dir = app.app_data_dir(); dir.ok() && !dir->empty()) {
    folder = shell::path_from_utf8(*dir);
  } else {
    std::error_code ec;
    folder = std::filesystem::current_path(ec);
    if (ec || folder.empty()) folder = ".";
  }
  {
    // A failure here shows up as the read or write error below.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  const std::string settings_path =
      shell::utf8_of(folder / shell::path_from_utf8(config.settings_file));
  // Temporary files of a save that a crash cut short hold nothing the file does not.
  shell::remove_stale_temp_files(shell::utf8_of(folder), config.settings_file + ".tmp.");

  auto loaded = load_settings(settings_path, config.settings_defaults);
  if (!loaded) return shell::error_of(loaded);

  auto state = std::make_shared<TrayBaseState>();
  state->app_name = config.app_name;
  state->settings_path = settings_path;
  state->main_window_label = config.main_window_label;
  // A mutex cannot be copied, so the slots sit behind shared pointers, which keeps TrayBaseState
  // itself copyable.
  state->settings = std::make_shared<SettingsSlot>();
  state->settings->value = std::move(loaded.value());
  state->extra_menu_items = std::make_shared<ExtraMenuItemsSlot>();
  state->extra_menu_items->items = config.extra_menu_items;
  state->before_quit_hook = std::make_shared<BeforeQuitHookSlot>();
  state->show_hide_items = config.show_hide_items;
  state->always_on_top_item = config.always_on_top_item;
  state->show_on_start = config.show_on_start;
  app.manage<TrayBaseState>(std::move(state));
  app.manage<QuitFlag>(std::make_shared<QuitFlag>());
  app.manage<WindowFlags>(std::make_shared<WindowFlags>());
  return {};
}

std::optional<PersistedSettings> settings_snapshot(shell::App& app) {
  auto state = app.state<TrayBaseState>();
  if (!state) return std::nullopt;
  // The returned copy is complete before the lock is released.
  std::lock_guard lock(state->settings->mutex);
  return state->settings->value;
}

bool quit_flag_set(shell::App& app) {
  auto flag = app.state<QuitFlag>();
  return flag && flag->value.load();
}

void store_quit_flag(shell::App& app, bool value) {
  if (auto flag = app.state<QuitFlag>()) flag->value.exchange(value);
}

}  // namespace tray

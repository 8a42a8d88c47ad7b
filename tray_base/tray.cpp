/*
 * Builds the tray menu from the shared state and turns menu and icon events into window, settings,
 * quit and update actions. build_tray_menu copies what the menu needs out of TrayBaseState, and
 * make_tray_menu turns that copy into items without touching the application. The item ids set
 * there are the strings handle_menu_event compares, so both must change together. A toggled
 * setting is stored, applied, announced and then shown by building the whole menu again.
 * TrayBaseState must be registered before build_tray, which otherwise returns an error.
 */
#include "tray_base/tray.h"

#include "tray_base/quit.h"
#include "tray_base/updater/update_flow.h"
#include "tray_base/window.h"

namespace tray {
namespace {

// Keeps caller-defined ids apart from the built-in ones: an extra item "quit" travels as
// "extra:quit" and cannot trigger Quit. make_tray_menu spells the same prefix as a literal, so
// change both together.
constexpr std::string_view kExtraPrefix = "extra:";

shell::MenuItem plain(std::string id, std::string label, bool enabled = true) {
  shell::MenuItem item;
  item.kind = shell::MenuItem::Kind::Plain;
  item.id = std::move(id);
  item.label = std::move(label);
  item.enabled = enabled;
  return item;
}

shell::MenuItem check(std::string id, std::string label, bool checked) {
  shell::MenuItem item = plain(std::move(id), std::move(label));
  item.kind = shell::MenuItem::Kind::Check;
  item.checked = checked;
  return item;
}

shell::MenuItem separator() {
  shell::MenuItem item;
  item.kind = shell::MenuItem::Kind::Separator;
  return item;
}

enum class Toggle { AlwaysOnTop, StartMinimised };

// Flips one flag under the settings lock and keeps the result in now_on, so that the window and
// autostart calls can run after the lock is released.
void toggle_setting(shell::App& app, Toggle which) {
  auto state = app.state<TrayBaseState>();
  if (!state) return;
  bool now_on = false;
  {
    std::lock_guard lock(state->settings->mutex);
    auto& s = state->settings->value;
    // A reference into the shared record, so the flip below changes the record itself and
    // save_settings writes the new value.
    bool& flag = which == Toggle::AlwaysOnTop ? s.always_on_top : s.start_minimised;
    flag = !flag;
    now_on = flag;
    (void)save_settings(state->settings_path, s);  // the new value holds in memory either way
  }
  if (which == Toggle::AlwaysOnTop) {
    set_main_window_always_on_top(app, now_on);
  } else {
    sync_autostart(app);
    // Turning Start Minimised off also brings the main window up.
    if (!now_on) show_main_window(app);
  }
  shell::Json payload;
  {
    // The lock is taken afresh, so the payload is the record as it stands now, including a change
    // another thread made since the flip.
    std::lock_guard lock(state->settings->mutex);
    payload = settings_to_json(state->settings->value);
  }
  // Sent after the lock is released so that a listener may read the settings itself.
  (void)app.emit("settings:changed", payload);
  rebuild_tray_menu(app);
}

}  // namespace

shell::Menu make_tray_menu(const TrayMenuModel& m) {
  shell::Menu menu;
  const shell::Language& lang = m.language;
  menu.push_back(plain("show", shell::format(lang.tr("Show %s"), {m.app_name})));
  if (m.show_hide_items)
    menu.push_back(plain("hide", shell::format(lang.tr("Hide %s"), {m.app_name})));
  menu.push_back(separator());
  if (m.always_on_top_item)
    menu.push_back(check("always-on-top", lang.tr("Always on Top"), m.always_on_top));
  menu.push_back(check("start-minimised", lang.tr("Start Minimised"), m.start_minimised));
  // The separator comes only with extra items, otherwise two separators would stand next to each
  // other.
  if (!m.extra_items.empty()) {
    menu.push_back(separator());
    for (const auto& item : m.extra_items) menu.push_back(plain("extra:" + item.id, item.label));
  }
  menu.push_back(separator());
  menu.push_back(plain("check-updates", lang.tr("Check for Updates")));
  menu.push_back(plain("version", shell::format(lang.tr("Version %s"), {m.version_text}), false));
  menu.push_back(plain("quit", lang.tr("Quit")));
  return menu;
}

shell::Result<shell::Menu> build_tray_menu(shell::App& app) {
  auto state = app.state<TrayBaseState>();
  if (!state) return shell::err("tray menu: the tray module is not initialised");
  TrayMenuModel m;
  m.app_name = state->app_name;
  m.version_text = app.config().version_text();
  m.show_hide_items = state->show_hide_items;
  m.always_on_top_item = state->always_on_top_item;
  m.language = app.config().language;
  {
    // The settings lock and the extra items lock are held one after the other, not nested, and
    // only while copying.
    std::lock_guard lock(state->settings->mutex);
    m.always_on_top = state->settings->value.always_on_top;
    m.start_minimised = state->settings->value.start_minimised;
  }
  {
    std::lock_guard lock(state->extra_menu_items->mutex);
    m.extra_items = state->extra_menu_items->items;
  }
  return make_tray_menu(m);
}

shell::Status build_tray(shell::App& app, std::optional<std::string> tooltip) {
  auto state = app.state<TrayBaseState>();
  // A given tooltip wins even when it is empty. Without state the text is empty, but
  // build_tray_menu then fails before it is used.
  std::string text = tooltip ? *tooltip : (state ? state->app_name : std::string());
  auto menu = build_tray_menu(app);
  if (!menu) return shell::error_of(menu);
  if (!app.config().default_window_icon) return shell::err("tray: no default window icon");
  shell::TraySpec spec;
  spec.id = kTrayId;
  spec.icon = *app.config().default_window_icon;
  spec.tooltip = std::move(text);
  spec.menu = std::move(menu.value());
  // Left clicks are left to handle_tray_icon_event, which shows the main window.
  spec.menu_on_left_click = false;
  spec.on_menu = handle_menu_event;
  spec.on_icon = handle_tray_icon_event;
  spec.on_host_change = on_status_area_host_change;
  auto created = app.create_tray(std::move(spec));
  if (!created) return shell::error_of(created);
  // Started last, so a tray that could not be created leaves no update thread behind.
  start_update_thread(app);
  return {};
}

void rebuild_tray_menu(shell::App& app) {
  auto menu = build_tray_menu(app);
  // On an error the icon keeps the menu it has.
  if (!menu) return;
  if (auto* icon = app.tray(kTrayId)) (void)icon->set_menu(*menu);
}

std::optional<std::string> extra_action_id(const std::string& menu_id) {
  std::string_view rest = menu_id;
  // No prefix gives nullopt, while a bare "extra:" gives an empty id, which is still reported as
  // an action.
  if (!rest.starts_with(kExtraPrefix)) return std::nullopt;
  while (rest.starts_with(kExtraPrefix)) rest.remove_prefix(kExtraPrefix.size());
  return std::string(rest);
}

// An id that matches nothing, such as "version", is ignored.
void handle_menu_event(shell::App& app, const std::string& id) {
  if (id == "show") {
    show_main_window(app);
  } else if (id == "hide") {
    hide_main_window(app);
  } else if (id == "quit") {
    quit_application(app);
  } else if (id == "always-on-top") {
    toggle_setting(app, Toggle::AlwaysOnTop);
  } else if (id == "start-minimised") {
    toggle_setting(app, Toggle::StartMinimised);
  } else if (id == "check-updates") {
    start_interactive_check(app);
    (void)app.emit("tray:check-updates", nullptr);
  } else if (auto action = extra_action_id(id)) {
    (void)app.emit("tray:action", shell::Json(*action));
  }
}

void handle_tray_icon_event(shell::App& app, shell::TrayIconEvent event) {
  if (event == shell::TrayIconEvent::LeftClickUp ||
      event == shell::TrayIconEvent::LeftDoubleClick) {
    show_main_window(app);
  }
}

}  // namespace tray

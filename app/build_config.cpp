/*
 * Builds the shell's BuildConfig: the program's identity, main window entry, built-in pages,
 * icons, updater settings and the table of commands a page may call. make_build_config starts from
 * a default value and overwrites fields one after another; the helpers in the unnamed namespace
 * each prepare one part and share no state. The pages start as embedded assets and pass through
 * localized_page, which fills their marks with escaped texts in the chosen language. The product
 * name has to be set before the pages, because their texts are formatted with it.
 */
#include "app/build_config.h"

#include <zelvio/product_constants.h>
#include <cstring>
#include <string_view>

namespace zelvio {

// Files embedded at build time (see CMakeLists.txt).
std::string_view embedded_app_asset(std::string_view name);

namespace {

shell::WindowEntry main_window_entry() {
  shell::WindowEntry w;
  // page_grants names its window by this same text, so the two must change together.
  w.label = "main";
  w.url = "index.html";
  w.title = "Zelvio Drive";
  w.width = 1280;
  w.height = 800;
  w.created_at_start = false;
  return w;  // every other field keeps the shell's defaults (see WindowEntry)
}

shell::RgbaImage app_icon() {
  // The bytes are taken as they are, with no decoding and no size read from them, so the width and
  // height set here must describe the asset: at four bytes a pixel, 32 x 32 is 4096 bytes.
  auto bytes = embedded_app_asset("32x32.rgba");
  shell::RgbaImage img;
  img.width = 32;
  img.height = 32;
  img.rgba.assign(bytes.begin(), bytes.end());
  return img;
}

// Commands a page may call: only the program's own start page in the window "main". Remote
// pages (the service, the sign-in pages, anything else) may call none. The shell offers pages
// no command channel at all, so this table is the upper bound of what a future channel may
// grant, checked by shell::check_command.
std::vector<shell::PageGrant> page_grants() {
  const std::vector<std::string> main = {"main"};
  // The braces fill PageGrant by position (area, commands, windows, then an empty last field), so
  // their order must follow the struct's declaration. For example, grant("resources", {"close"})
  // allows close in that area for the window "main".
  auto grant = [&](std::string area, std::vector<std::string> commands) {
    return shell::PageGrant{std::move(area), std::move(commands), main, {}};
  };
  std::vector<shell::PageGrant> g;
  g.push_back(grant("app", {"name", "bundle_type", "identifier", "version", "shell_version",
                            "supports_multiple_windows", "register_listener", "remove_listener"}));
  // A command name counts only together with its area: is_enabled appears here and again under
  // menu and window, and each entry stands for itself.
  g.push_back(grant("autostart", {"enable", "disable", "is_enabled"}));
  g.push_back(grant("event", {"emit", "emit_to", "listen", "unlisten"}));
  g.push_back(grant("image", {"new", "from_bytes", "from_path", "rgba", "size"}));
  g.push_back(grant("menu", {"new",
                             "default",
                             "append",
                             "prepend",
                             "insert",
                             "remove",
                             "remove_at",
                             "items",
                             "get",
                             "popup",
                             "create_default",
                             "set_as_app_menu",
                             "set_as_window_menu",
                             "text",
                             "set_text",
                             "is_enabled",
                             "set_enabled",
                             "set_accelerator",
                             "set_as_windows_menu",
                             "set_as_help_menu",
                             "is_checked",
                             "set_checked",
                             "set_icon"}));
  g.push_back(grant("notification", {"notify", "batch", "cancel", "get_pending", "get_active",
                                     "remove_active", "is_permission_granted", "request_permission",
                                     "create_channel", "delete_channel", "list_channels",
                                     "register_action_types", "register_listener"}));
  // Held in a variable because grant has no parameter for address patterns. The four patterns
  // cover the schemes mailto, tel, http and https; a file: address fits none of them.
  shell::PageGrant opener = grant("opener", {"open_url", "reveal_item_in_dir"});
  opener.url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  g.push_back(opener);
  g.push_back(grant("path", {"resolve_directory", "resolve", "normalize", "join", "basename",
                             "dirname", "extname", "is_absolute"}));
  g.push_back(grant("resources", {"close"}));
  g.push_back(grant("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu",
                             "set_tooltip", "set_title", "set_visible", "set_temp_dir_path",
                             "set_icon_as_template", "set_show_menu_on_left_click"}));
  g.push_back(grant("webview",
                    {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"}));
  g.push_back(grant("window", {"show",
                               "hide",
                               "close",
                               "set_focus",
                               "get_all_windows",
                               "title",
                               "theme",
                               "is_visible",
                               "is_focused",
                               "is_fullscreen",
                               "is_maximized",
                               "is_minimized",
                               "is_decorated",
                               "is_resizable",
                               "is_closable",
                               "is_maximizable",
                               "is_minimizable",
                               "is_always_on_top",
                               "is_enabled",
                               "inner_position",
                               "outer_position",
                               "inner_size",
                               "outer_size",
                               "scale_factor",
                               "current_monitor",
                               "primary_monitor",
                               "monitor_from_point",
                               "available_monitors",
                               "cursor_position",
                               "toggle_maximize",
                               "mobile_activity_name",
                               "mobile_scene_identifier"}));
  return g;
}

// Reads the text once and never rescans its output, so the ampersand of an entity just written is
// not escaped again: a<b gives a&lt;b. Text that is already escaped would be escaped twice, so
// callers pass plain text. Single quotes stay as they are, which suits element content and
// attributes in double quotes. Bytes of multi-byte UTF-8 characters match no case and pass through
// unchanged.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A built-in page in the user's language: its @NAME@ marks replaced by the texts given (HTML
// escaped), the language and the writing direction.
std::string localized_page(std::string_view page, const shell::Language& lang,
                           const std::vector<std::pair<std::string, std::string>>& texts) {
  std::string out(page);
  // The search resumes behind the inserted text, so a replacement that contains its own mark
  // cannot loop forever. With @DIR@ found at 10 and "rtl" put in its place, the next search starts
  // at 13.
  auto replace_all = [&out](const std::string& mark, const std::string& with) {
    for (std::size_t at = out.find(mark); at != std::string::npos;
         at = out.find(mark, at + with.size()))
      out.replace(at, mark.size(), with);
  };
  replace_all("@LANG@", lang.html_lang());
  replace_all("@DIR@", lang.right_to_left() ? "rtl" : "ltr");
  // The entry named RETRY fills each @RETRY@. A name without a mark in the page changes nothing,
  // and a mark without an entry stays visible in the page.
  for (const auto& [name, text] : texts) replace_all("@" + name + "@", html_escaped(text));
  return out;
}

}  // namespace

shell::BuildConfig make_build_config(const shell::Language& lang) {
  shell::BuildConfig c;
  c.product_name = "Zelvio Drive";
  // The version text is fixed at build time and always parses.
  c.version = shell::SemVer::parse(product::kVersion).value();
  c.identifier = product::kIdentifier;
  c.package_name = "zelvio-drive";
  c.description = "Zelvio Drive for Windows";
  c.authors = {"The Zelvio Drive developers"};
  c.window_table = {main_window_entry()};
  c.frontend_dist = "../src";
  c.language = lang;
  // The ellipsis is appended after translation and formatting, so the text handed to tr does not
  // include it; in English the result is "Loading Zelvio Drive" followed by the ellipsis. The
  // texts are given unescaped because localized_page escapes them.
  c.page_assets["/index.html"] = localized_page(
      embedded_app_asset("index.html"), lang,
      {{"LOADING", shell::format(lang.tr("Loading %s"), {c.product_name}) + "\u2026"}});
  // The names HEADING, REASON and RETRY must match the marks in error.html.
  c.page_assets["/error.html"] =
      localized_page(embedded_app_asset("error.html"), lang,
                     {{"HEADING", shell::format(lang.tr("Can't reach %s"), {c.product_name})},
                      {"REASON", lang.tr("The connection to the service failed.")},
                      {"RETRY", lang.tr("Retry")}});
  // These are only paths; the window icon below is made of embedded pixels instead, so a changed
  // icon has to be replaced in both places.
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/256x256.png", "icons/icon.ico"};
  c.default_window_icon = app_icon();
  c.content_security_policy = std::nullopt;
  // The list holds a single endpoint. Address, key and can_install come from the product
  // constants, while the install mode is fixed here.
  c.updater_settings.endpoints = {product::kUpdateEndpoint};
  c.updater_settings.pubkey = product::kUpdaterPubkey;
  c.updater_settings.install_mode = "passive";
  c.updater_settings.can_install = product::kCanInstall;
  c.page_grants = page_grants();
  return c;
}

}  // namespace zelvio

// The three scripts injected into the service's pages: the font mapping, the hidden service
// toolbar and the window's own chrome bar. Their text lives in webapp_base/scripts/*.js and is
// built into the program.
#pragma once

#include <string>
#include <string_view>

#include "base/i18n.h"

namespace zelvio {
// The bytes of a file of webapp_base/scripts/ by base name; empty when there is none.
std::string_view embedded_page_script(std::string_view file_name);
}  // namespace zelvio

namespace webapp {

// Maps the vendor's system font names to fonts this desktop has. Every frame.
std::string_view font_fix_script();
// Hides the service's own top toolbar and keeps it hidden. Every frame.
std::string_view toolbar_hide_script();
// Draws the 28-pixel chrome bar with Refresh, Minimize, Maximize and Close. Top frame only.
// Its buttons are named in `lang`.
std::string window_chrome_script(const shell::Language& lang = {});
// The names the chrome bar's script is given, as a JSON object.
std::string window_chrome_labels(const shell::Language& lang);

// The same texts under the names the web-view set-up uses.
inline const std::string_view FONT_FIX_SCRIPT = zelvio::embedded_page_script("font_fix.js");
inline const std::string_view TOOLBAR_HIDE_SCRIPT = zelvio::embedded_page_script("toolbar_hide.js");
inline const std::string WINDOW_CHROME_SCRIPT = window_chrome_script();

}  // namespace webapp

#include "webapp_base/page_scripts.h"

namespace webapp {

std::string_view font_fix_script() {
  return zelvio::embedded_page_script("font_fix.js");
}
std::string_view toolbar_hide_script() {
  return zelvio::embedded_page_script("toolbar_hide.js");
}
std::string_view window_chrome_script() {
  return zelvio::embedded_page_script("window_chrome.js");
}

}  // namespace webapp

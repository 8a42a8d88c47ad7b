#include "webapp_base/page_scripts.h"

#include "shell/shell.h"

namespace webapp {

std::string_view font_fix_script() {
  return zelvio::embedded_page_script("font_fix.js");
}
std::string_view toolbar_hide_script() {
  return zelvio::embedded_page_script("toolbar_hide.js");
}

std::string window_chrome_labels(const shell::Language& lang) {
  shell::Json labels = shell::Json::object();
  // TRANSLATORS: the accessible name of the window's own title bar.
  labels["bar"] = lang.tr("Window");
  labels["refresh"] = lang.tr("Refresh");
  labels["minimize"] = lang.tr("Minimize");
  labels["maximize"] = lang.tr("Maximize");
  labels["close"] = lang.tr("Close");
  // As a script literal: no "</script>" or line separator can end or break it.
  return labels.dump(-1, ' ', true);
}

std::string window_chrome_script(const shell::Language& lang) {
  std::string script(zelvio::embedded_page_script("window_chrome.js"));
  constexpr std::string_view kMark = "/*@LABELS@*/ null";
  const std::size_t at = script.find(kMark);
  if (at != std::string::npos) script.replace(at, kMark.size(), window_chrome_labels(lang));
  return script;
}

}  // namespace webapp

/*
 * Builds the shell's configuration from product constants, embedded assets and the given language.
 * The two built-in pages are translated and filled in here, once, so the stored HTML keeps that
 * language until a new configuration is made. Nothing is cached between calls.
 */
#include "app/build_config.h"

#include <zelvio/product_constants.h>
#include <cstring>
#include <string_view>

namespace zelvio {

// Files embedded at build time (see CMakeLists.txt).
std::string_view embedded_app_asset(std::string_view name);

namespace {

// The size is set by hand, not read from the asset, so the raw pixels must match it: 32 x 32 at
// four bytes each is 4096 bytes.
shell::RgbaImage app_icon() {
  auto bytes = embedded_app_asset("32x32.rgba");
  shell::RgbaImage img;
  img.width = 32;
  img.height = 32;
  img.rgba.assign(bytes.begin(), bytes.end());
  return img;
}

// Works in a single pass, so the ampersands it writes are not escaped again. Apostrophes pass
// unchanged: a mark inside an attribute needs double quotes around it.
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
  auto replace_all = [&out](const std::string& mark, const std::string& with) {
    // The search resumes after the inserted text, so a replacement holding its own mark cannot
    // loop: "@DIR@" found at 10 and replaced by "rtl" continues from 13.
    for (std::size_t at = out.find(mark); at != std::string::npos;
         at = out.find(mark, at + with.size()))
      out.replace(at, mark.size(), with);
  };
  replace_all("@LANG@", lang.html_lang());
  replace_all("@DIR@", lang.right_to_left() ? "rtl" : "ltr");
  // Names come without the @ signs. Texts go in one after another, so a later mark inside an
  // earlier text is replaced too.
  for (const auto& [name, text] : texts) replace_all("@" + name + "@", html_escaped(text));
  return out;
}

}  // namespace

shell::BuildConfig make_build_config(const shell::Language& lang) {
  shell::BuildConfig c;
  // Must be set before the pages below, whose texts read it.
  c.product_name = "Zelvio Drive";
  // The version text is fixed at build time and always parses.
  c.version = shell::SemVer::parse(product::kVersion).value();
  c.identifier = product::kIdentifier;
  c.package_name = "zelvio-drive";
  c.description = "Zelvio Drive for Windows";
  c.language = lang;
  c.page_assets["/index.html"] = localized_page(
      embedded_app_asset("index.html"), lang,
      {{"LOADING", shell::format(lang.tr("Loading %s"), {c.product_name}) + "\u2026"}});
  c.page_assets["/error.html"] =
      localized_page(embedded_app_asset("error.html"), lang,
                     {{"HEADING", shell::format(lang.tr("Can't reach %s"), {c.product_name})},
                      {"REASON", lang.tr("The connection to the service failed.")},
                      {"RETRY", lang.tr("Retry")}});
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/256x256.png", "icons/icon.ico"};
  c.default_window_icon = app_icon();
  c.content_security_policy = std::nullopt;
  c.updater_settings.endpoints = {product::kUpdateEndpoint};
  c.updater_settings.pubkey = product::kUpdaterPubkey;
  c.updater_settings.install_mode = "passive";
  c.updater_settings.can_install = product::kCanInstall;
  return c;
}

}  // namespace zelvio

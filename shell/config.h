// The build-time configuration record handed to the shell when the application is built.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/i18n.h"
#include "base/result.h"
#include "base/semver.h"

namespace shell {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;                    // base64 of the whole minisign public-key file
  std::string install_mode = "passive";  // "passive", "basicUi", "quiet"
  std::vector<std::string> installer_args;
  // A release build installs the updates it finds; a development build only reports them.
  bool can_install = false;
};

struct BuildConfig {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::map<std::string, std::string> page_assets;  // asset path -> bytes
  std::vector<std::string> bundle_icons;
  std::optional<RgbaImage> default_window_icon;
  std::optional<std::string> content_security_policy;
  UpdaterSettings updater_settings;
  // The language of every text shown to the user (chosen at start from the desktop's).
  Language language;

  std::string version_text() const { return version.text(); }
};

// The start page for a local request path: the path itself, then with ".html" appended, then
// the path's own "/index.html", then "/index.html". Empty when the configuration has none.
std::string_view page_asset_for(const BuildConfig& config, std::string_view request_path);

}  // namespace shell

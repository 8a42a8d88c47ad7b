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

struct WindowEntry {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  bool created_at_start = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true;
  bool decorations = true, shadow = true, drag_drop = true;
  bool center = false, fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool visible_on_all_workspaces = false, content_protected = false;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;                    // base64 of the whole minisign public-key file
  std::string install_mode = "passive";  // "passive", "basicUi", "quiet"
  std::vector<std::string> installer_args;
  bool allow_insecure_transport = false;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // A release build installs the updates it finds; a development build only reports them.
  bool can_install = false;
};

// One grant: commands of an area that pages in matching windows of the local origin may call.
struct PageGrant {
  std::string area;                        // "app", "window", "opener", ...
  std::vector<std::string> commands;       // command names within the area
  std::vector<std::string> window_labels;  // window name patterns ("main")
  std::vector<std::string> url_patterns;   // opener only: addresses it may open ("https://*")
};

struct BuildConfig {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<std::string> authors;
  std::vector<WindowEntry> window_table;
  std::string frontend_dist;
  std::map<std::string, std::string> page_assets;  // asset path -> bytes
  std::vector<std::string> bundle_icons;
  std::optional<RgbaImage> default_window_icon;
  std::optional<std::string> content_security_policy;
  UpdaterSettings updater_settings;
  std::vector<PageGrant> page_grants;
  // The language of every text shown to the user (chosen at start from the desktop's).
  Language language;

  std::string version_text() const { return version.text(); }
};

// The start page for a local request path: the path itself, then with ".html" appended, then
// the path's own "/index.html", then "/index.html". Empty when the configuration has none.
std::string_view page_asset_for(const BuildConfig& config, std::string_view request_path);

// The gate on shell commands called from a page. Answers an error "Command <name> not allowed
// by ACL" when refused.
struct CommandCall {
  std::string area;
  std::string command;
  std::string window_label;
  std::string origin;      // the calling page's origin, e.g. "zelvio://app" or "https://x.com"
  std::string target_url;  // opener's open-address command only
};
inline constexpr std::string_view kLocalOrigin = "zelvio://app";
Status check_command(const BuildConfig& config, const CommandCall& call);

}  // namespace shell

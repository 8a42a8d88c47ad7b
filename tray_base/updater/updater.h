// The updater component: asks the release server for a newer release, downloads and verifies
// its package and hands over to the package's installer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/config.h"
#include "shell/shell.h"
#include "tray_base/updater/http.h"
#include "tray_base/updater/manifest.h"

namespace tray::updater {

// Everything about the updater that is not in the build configuration. The defaults are the
// product's; tests replace the limits (shorter timeouts, their own CA) and the target.
struct UpdaterOptions {
  HttpLimits manifest_limits = default_manifest_limits();
  HttpLimits download_limits = default_download_limits();
  Target target = build_target();
  // Windows only: the SYSTEMROOT folder that holds System32\msiexec.exe.
  std::optional<std::string> system_root;
  // Requests in flight end early once this is requested (the application is shutting down).
  std::stop_token stop;

  static HttpLimits default_manifest_limits();
  static HttpLimits default_download_limits();
};

// The package installer (with its administrator prompt) runs as the administrator, where this
// process cannot end it: it is waited for until it ends, or until the application shuts down.

class Updater {
 public:
  // Validates the settings: at least one endpoint, every endpoint https, a public key and a
  // known install mode.
  static shell::Result<Updater> create(const shell::UpdaterSettings& settings,
                                       const std::string& product_name,
                                       const shell::SemVer& running_version,
                                       UpdaterOptions options = {});

  // Fetches and judges the manifest: nothing newer (empty), an offer, or an error.
  shell::Result<std::optional<UpdateOffer>> check() const;

  // Steps of download_and_install. download_verified: the package bytes, in memory, only when
  // the signature holds and its trusted comment names the offered file and version.
  // write_installer: recognises the package and writes it (or unpacks it) into a new private
  // folder under temp_root (removed again when the writing fails); answers the installer's
  // path.
  shell::Result<std::vector<std::uint8_t>> download_verified(const UpdateOffer& offer) const;
  shell::Result<std::string> write_installer(const std::vector<std::uint8_t>& package,
                                             const std::string& temp_root,
                                             const std::string& version) const;

  // Downloads the offer's package, verifies it, writes it into a new private folder and runs
  // its installer. On Windows `before_handover` runs, then the installer is started and the
  // process ends. On Linux the package's control fields must name this program's package and
  // the offered version, then "/usr/bin/pkexec /usr/bin/dpkg --refuse-downgrade -i" installs it
  // (waited for until it ends; a shutdown stops the wait) and, only when the package database
  // then holds the offered version, success is answered so the caller can restart the
  // application. Every failure after the download removes the downloaded file and its folder,
  // except while the installer may still be running (the wait stopped by a shutdown): then the
  // package is left for it.
  shell::Status download_and_install(shell::App& app, const UpdateOffer& offer,
                                     const std::function<void()>& before_handover = {}) const;
  // The second half of download_and_install: writes an already verified package and hands over
  // to its installer.
  shell::Status install_verified(shell::App& app, const std::vector<std::uint8_t>& package,
                                 const std::string& version,
                                 const std::function<void()>& before_handover = {}) const;

  // The user agent sent with every request.
  std::string user_agent() const;

 private:
  Updater() = default;

  struct WrittenPackage {
    std::string folder;     // the private folder, removed on every failure
    std::string installer;  // the installer inside it
  };
  shell::Result<WrittenPackage> write_package(const std::vector<std::uint8_t>& package,
                                              const std::string& temp_root,
                                              const std::string& version) const;

  std::vector<std::string> endpoints_;
  std::string pubkey_;
  std::string install_mode_;
  std::vector<std::string> installer_args_;
  std::string product_name_;
  shell::SemVer running_version_;
  UpdaterOptions options_;
};

}  // namespace tray::updater

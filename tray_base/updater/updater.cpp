#include "tray_base/updater/updater.h"

#include <algorithm>

#include "shell/file.h"
#include "shell/text.h"
#include "tray_base/updater/installer.h"
#include "tray_base/updater/minisign.h"

namespace tray::updater {
namespace {

using shell::err;
using shell::error_of;

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace

HttpLimits UpdaterOptions::default_manifest_limits() {
  HttpLimits l;
  l.connect_timeout = std::chrono::seconds(30);
  l.low_speed_time = std::chrono::seconds(60);
  l.low_speed_bytes = 1;
  l.total_timeout = std::chrono::seconds(120);
  l.max_body_bytes = 1 << 20;  // a manifest is a few hundred bytes
  return l;
}

HttpLimits UpdaterOptions::default_download_limits() {
  HttpLimits l;
  l.connect_timeout = std::chrono::seconds(30);
  l.low_speed_time = std::chrono::seconds(60);
  l.low_speed_bytes = 1;
  l.total_timeout = std::chrono::seconds(3600);
  l.max_body_bytes = 512ull << 20;  // the package is held in memory until it is verified
  return l;
}

shell::Result<Updater> Updater::create(const shell::UpdaterSettings& settings,
                                       const std::string& product_name,
                                       const shell::SemVer& running_version,
                                       UpdaterOptions options) {
  if (settings.endpoints.empty()) return err("Updater does not have any endpoints set.");
  for (const auto& endpoint : settings.endpoints) {
    // Plain http is refused whatever the settings say: the manifest decides what is installed.
    if (!is_https_url(endpoint))
      return err("The configured updater endpoint must use a secure protocol like `https`.");
  }
  if (settings.pubkey.empty()) return err("the updater setting `pubkey` is not set");
  if (!is_known_install_mode(settings.install_mode))
    return err("unknown value of the updater setting `installMode`: " + settings.install_mode);
  Updater u;
  u.endpoints_ = settings.endpoints;
  u.pubkey_ = settings.pubkey;
  u.install_mode_ = settings.install_mode;
  u.installer_args_ = settings.installer_args;
  u.product_name_ = product_name;
  u.running_version_ = running_version;
  u.options_ = std::move(options);
  return u;
}

std::string Updater::user_agent() const {
  return "zelvio-updater/" + running_version_.text();
}

shell::Result<std::optional<UpdateOffer>> Updater::check() const {
  const auto& t = options_.target;
  const std::string version = running_version_.text();
  std::optional<std::string> remembered;
  for (const auto& endpoint : endpoints_) {
    const std::string url = substitute_placeholders(endpoint, version, t);
    auto response =
        http_get(url, "application/json", user_agent(), options_.manifest_limits, options_.stop);
    if (!response) {
      remembered = response.error();
      continue;
    }
    if (response->status == 204) return std::optional<UpdateOffer>();
    if (!is_success(response->status)) continue;
    auto manifest = parse_manifest(std::string_view(
        reinterpret_cast<const char*>(response->body.data()), response->body.size()));
    if (!manifest) {
      remembered = manifest.error();
      continue;
    }
    return judge_manifest(*manifest, running_version_, candidate_targets(t.os, t.arch, t.kind));
  }
  return err(remembered.value_or("Could not fetch a valid release JSON from the remote"));
}

shell::Result<std::vector<std::uint8_t>> Updater::download_verified(
    const UpdateOffer& offer) const {
  auto response = http_get(offer.download_url, "application/octet-stream", user_agent(),
                           options_.download_limits, options_.stop);
  if (!response) return error_of(response);
  if (!is_success(response->status))
    return err("Download request failed with status: " + std::to_string(response->status));
  // Nothing touches the disk before the signature holds.
  if (auto s = verify_minisign(response->body, offer.signature, pubkey_); !s) return error_of(s);
  return std::move(response->body);
}

shell::Result<std::string> Updater::write_installer(const std::vector<std::uint8_t>& package,
                                                    const std::string& temp_root,
                                                    const std::string& version) const {
  const std::string& os = options_.target.os;
  const PackageKind kind = recognise_package(package);
  if (kind == PackageKind::Unknown ||
      (kind != PackageKind::Zip && package_extension(kind, os).empty()))
    return err("invalid updater binary format");

  const std::string stem = product_name_ + "-" + version;
  auto dir = make_private_dir(temp_root, stem + "-updater-");
  if (!dir) return error_of(dir);
  if (kind == PackageKind::Zip) return unpack_installer(package, *dir, installer_extensions(os));
  std::string path = *dir + "/" + stem + "-installer." + package_extension(kind, os);
  if (auto s = shell::create_new_file(path, as_text(package), 0600); !s) return error_of(s);
  return path;
}

shell::Status Updater::download_and_install(shell::App& app, const UpdateOffer& offer) const {
  auto package = download_verified(offer);
  if (!package) return error_of(package);
  return install_verified(app, *package, offer.version);
}

shell::Status Updater::install_verified(shell::App& app, const std::vector<std::uint8_t>& package,
                                        const std::string& version) const {
  auto installer = write_installer(package, app.temp_dir(), version);
  if (!installer) return error_of(installer);

  if (options_.target.os == "linux") {
    const InstallerCommand cmd = deb_command(*installer);
    auto status = app.run_program(cmd.program, cmd.args);
    if (!status) return error_of(status);
    if (*status != 0)
      return err("the package installer (" + cmd.program + " dpkg -i) exited with status " +
                 std::to_string(*status));
    return {};
  }

  const std::string ext = shell::ascii_lower(installer->substr(installer->find_last_of('.') + 1));
  const InstallerCommand cmd =
      ext == "msi" ? msi_command(*installer, install_mode_, app.args(), installer_args_,
                                 options_.system_root)
                   : nsis_command(*installer, install_mode_, app.args(), installer_args_);
  app.cleanup_before_exit();
  // Whether the installer started is not examined: the process ends either way, and the
  // installer is responsible for bringing the application back.
  (void)app.spawn(cmd.program, cmd.args);
  app.exit_process(0);
  return err("the process did not end after starting the installer");
}

}  // namespace tray::updater

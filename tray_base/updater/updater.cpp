/*
 * Finds a newer release over HTTPS, checks its package and starts the platform's installer. An
 * Updater built by create() carries validated settings, and its methods are const, so one check or
 * install leaves nothing behind in it for the next. check() turns a manifest into an offer;
 * download_and_install() takes that offer through download_verified(), which keeps the bytes in
 * memory until the signature holds, and then install_verified(), which writes them to a private
 * folder. From there Linux waits for the package manager and returns to the caller, while the
 * other branch starts the installer and ends the process. One stop token in the options reaches
 * the requests and the awaited programs.
 */
#include "tray_base/updater/updater.h"

#include <algorithm>
#include <cstdlib>

#include "base/file.h"
#include "base/text.h"
#include "tray_base/updater/installer.h"
#include "tray_base/updater/minisign.h"

namespace tray::updater {
namespace {

using shell::err;
using shell::error_of;

// The range takes in 204, so check() has to look for 204 before it asks this.
bool is_success(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace

// These bounds hold per request, and check() makes one request per endpoint: three slow endpoints
// can take up to 3 x 120 s, six minutes in all.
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
  // 512 << 20 is 536,870,912 bytes. Within the 3600 s above, a package of that size needs about
  // 149 kB per second on average.
  l.max_body_bytes = 512ull << 20;  // the package is held in memory until it is verified
  return l;
}

// The default constructor is private, so an Updater starts here, and the other methods rely on
// these checks without repeating them: at least one endpoint, https throughout, a key that is not
// empty and a known install mode. The first rule broken decides the error.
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

// Tries the endpoints in their configured order. A failed request, a status outside 200 to 299 or
// an unreadable manifest moves on to the next one; the first manifest that parses settles the
// result.
shell::Result<std::optional<UpdateOffer>> Updater::check() const {
  const auto& t = options_.target;
  const std::string version = running_version_.text();
  std::optional<std::string> remembered;
  for (const auto& endpoint : endpoints_) {
    const std::string url = substitute_placeholders(endpoint, version, t);
    auto response =
        http_get(url, "application/json", user_agent(), options_.manifest_limits, options_.stop);
    if (!response) {
      // Later errors overwrite earlier ones, but a bad status records nothing: if the first
      // endpoint times out and the second answers 500, the caller is told of the timeout.
      remembered = response.error();
      continue;
    }
    // 204 means there is no update. It ends the search at once, without asking the remaining
    // endpoints.
    if (response->status == 204) return std::optional<UpdateOffer>();
    if (!is_success(response->status)) continue;
    auto manifest = parse_manifest(std::string_view(
        reinterpret_cast<const char*>(response->body.data()), response->body.size()));
    if (!manifest) {
      remembered = manifest.error();
      continue;
    }
    // An error from the judgement is returned as it is; no further endpoint is tried for it.
    return judge_manifest(*manifest, running_version_, candidate_targets(t.os, t.arch, t.kind));
  }
  // The fixed text is used when every endpoint answered, but none with a success status.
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
  auto comment = verify_minisign(response->body, offer.signature, pubkey_);
  if (!comment) return error_of(comment);
  // A genuine signature of another file or version (an older release offered again) is
  // refused: the signed comment must name what is offered.
  if (auto s =
          check_trusted_comment(*comment, offered_file_name(offer.download_url), offer.version);
      !s)
    return error_of(s);
  // The body can be hundreds of megabytes, so it is moved out rather than copied.
  return std::move(response->body);
}

// Only the installer's path comes back, so after a success the caller has to remove the folder
// around it.
shell::Result<std::string> Updater::write_installer(const std::vector<std::uint8_t>& package,
                                                    const std::string& temp_root,
                                                    const std::string& version) const {
  auto written = write_package(package, temp_root, version);
  if (!written) return error_of(written);
  return written->installer;
}

shell::Result<Updater::WrittenPackage> Updater::write_package(
    const std::vector<std::uint8_t>& package, const std::string& temp_root,
    const std::string& version) const {
  const std::string& os = options_.target.os;
  // The kind comes from the bytes, not from the download's file name. A kind with no extension for
  // this system is refused before any folder is made; a zip is exempt because its installer is
  // looked for inside.
  const PackageKind kind = recognise_package(package);
  if (kind == PackageKind::Unknown ||
      (kind != PackageKind::Zip && package_extension(kind, os).empty()))
    return err("invalid updater binary format");

  // For a product "Demo" at 1.2.0 the folder's prefix is "Demo-1.2.0-updater-", and a package with
  // the extension "msi" becomes "Demo-1.2.0-installer.msi".
  const std::string stem = product_name_ + "-" + version;
  auto dir = make_private_dir(temp_root, stem + "-updater-");
  if (!dir) return error_of(dir);
  // A placeholder, since the result needs a value at once; both branches below replace it.
  shell::Result<std::string> written = err("");
  if (kind == PackageKind::Zip) {
    written = unpack_installer(package, *dir, installer_extensions(os));
  } else {
    std::string path = *dir + "/" + stem + "-installer." + package_extension(kind, os);
    auto s = shell::create_new_file(path, as_text(package), 0600);
    written = s ? shell::Result<std::string>(path) : error_of(s);
  }
  if (!written) {
    (void)remove_private_dir(*dir);
    return error_of(written);
  }
  return WrittenPackage{*dir, *written};
}

namespace {

// What a failed pkexec/dpkg run means for the user.
std::string installer_failure(int status) {
  // pkexec answers 126 when the user dismissed the prompt and 127 when the authorisation was
  // refused or could not be asked for.
  if (status == 126) return "the administrator prompt was cancelled; nothing was installed";
  if (status == 127) return "the administrator rights were not granted; nothing was installed";
  return "the package installer (/usr/bin/dpkg) exited with status " + std::to_string(status);
}

}  // namespace

shell::Status Updater::download_and_install(shell::App& app, const UpdateOffer& offer,
                                            const std::function<void()>& before_handover) const {
  auto package = download_verified(offer);
  if (!package) return error_of(package);
  return install_verified(app, *package, offer.version, before_handover);
}

// Does not check the signature: the bytes must already have passed download_verified().
shell::Status Updater::install_verified(shell::App& app, const std::vector<std::uint8_t>& package,
                                        const std::string& version,
                                        const std::function<void()>& before_handover) const {
  auto written = write_package(package, app.temp_dir(), version);
  if (!written) return error_of(written);
  // Both names refer into `written`, which has to outlive them and the `fail` lambda that uses the
  // folder.
  const std::string& folder = written->folder;
  const std::string* installer = &written->installer;
  // From here every failure removes what was written, and says so.
  auto fail = [&](const std::string& why) -> shell::Status {
    // The deletion is mentioned only when it succeeded, so the message never claims a removal that
    // did not happen.
    if (remove_private_dir(folder)) return err(why + " (the downloaded package was deleted)");
    return err(why);
  };

  // This branch returns to the caller on success, so it neither calls before_handover nor ends the
  // process; restarting is left to the caller.
  if (options_.target.os == "linux") {
    shell::ProgramLimits read_limits;
    // One minute is enough for the two reading commands, dpkg-deb here and dpkg-query after the
    // installation, whose output is examined.
    read_limits.bound = std::chrono::minutes(1);
    read_limits.stop = options_.stop;
    read_limits.capture_output = true;
    const InstallerCommand fields_cmd = deb_fields_command(*installer);
    auto fields = app.run_program(fields_cmd.program, fields_cmd.args, read_limits);
    if (!fields) return fail("the downloaded package could not be read: " + fields.error());
    if (fields->status != 0)
      return fail("the downloaded package could not be read (dpkg-deb exited with status " +
                  std::to_string(fields->status) + ")");
    // Done before the installer runs, so a package with another name or version is turned away
    // without an administrator prompt.
    if (auto s = check_package_fields(fields->output, kDebianPackageName, version); !s)
      return fail(s.error());

    shell::ProgramLimits install_limits;
    // The user may leave the administrator prompt open for any length of time, so only the stop
    // token cuts this wait short.
    install_limits.bound = shell::kUnboundedWait;
    install_limits.stop = options_.stop;
    const InstallerCommand cmd = deb_command(*installer);
    auto status = app.run_program(cmd.program, cmd.args, install_limits);
    if (!status) {
      // The installer runs on as the administrator: its package stays where it reads it.
      if (options_.stop.stop_requested())
        return err("the program ended while the package installer was running");
      return fail("the package installer: " + status.error());
    }
    if (status->status != 0) return fail(installer_failure(status->status));
    // dpkg also answers success for a package it skipped: the database tells what is installed.
    const InstallerCommand query = installed_version_command(kDebianPackageName);
    auto installed = app.run_program(query.program, query.args, read_limits);
    if (!installed) return fail("the installed version could not be read: " + installed.error());
    if (installed->status != 0)
      return fail("the installed version could not be read (dpkg-query exited with status " +
                  std::to_string(installed->status) + ")");
    if (auto s = check_installed_version(installed->output, version); !s) return fail(s.error());
    // Installed: the package manager holds its own copy.
    (void)remove_private_dir(folder);
    return {};
  }

  // Lower case makes "MSI" and "msi" choose the same command; every other extension goes to the
  // NSIS command.
  const std::string ext = shell::ascii_lower(installer->substr(installer->find_last_of('.') + 1));
  // SYSTEMROOT is read now, when the update is installed.
  std::optional<std::string> system_root = options_.system_root;
  // A folder given in the options wins over the environment. With neither, msi_command receives an
  // empty optional.
  if (!system_root)
    if (const char* env = std::getenv("SYSTEMROOT")) system_root = std::string(env);
  const InstallerCommand cmd =
      ext == "msi"
          ? msi_command(*installer, install_mode_, app.args(), installer_args_, system_root)
          : nsis_command(*installer, install_mode_, app.args(), installer_args_);
  // The order matters: the hook and the cleanup need the process still running, and nothing after
  // exit_process can do their work. An empty hook is skipped because calling an empty
  // std::function throws.
  if (before_handover) before_handover();
  app.cleanup_before_exit();
  // Whether the installer started is not examined: the process ends either way, and the
  // installer is responsible for bringing the application back.
  (void)app.spawn(cmd.program, cmd.args);
  app.exit_process(0);
  // Reached only if exit_process returns. It does not go through `fail`, so the package stays on
  // disk for an installer that may be reading it.
  return err("the process did not end after starting the installer");
}

}  // namespace tray::updater

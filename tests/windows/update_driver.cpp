// The updater's whole road, for the installer tests under Wine: the real updater component
// checks the release host, downloads, verifies and hands over to the installer it wrote. Only
// the application around it is the in-memory one (the program itself cannot show its window
// under Wine without the web view's runtime): its App::spawn is carried out for real here, as
// the Windows backend's spawn does (shell::win::start_program), and its exit_process ends this
// process with the code.
//
//   update_driver <nsis|msi> <manifest address> <public key, base64> <CA file> <temp folder>
//                 [<the program's own arguments>...]
//
// Runs as version 2.0.6 with the install mode "passive". Prints one line and exits: "uptodate"
// (3), "check failed: <text>" (4), "install failed: <text>" (5); a hand-off ends with 0 once the
// installer is started. Bad usage: 2.
#include <cstdio>
#include <string>
#include <vector>

#include "base/platform_windows.h"
#include "shell/fake/fake_shell.h"
#include "tray_base/updater/updater.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: update_driver nsis|msi MANIFEST_URL PUBKEY CA_FILE TEMP [ARGS...]\n");
    return 2;
  }
  const std::string kind = argv[1];
  shell::UpdaterSettings settings;
  settings.endpoints = {argv[2]};
  settings.pubkey = argv[3];
  settings.install_mode = "passive";
  settings.can_install = true;
  tray::updater::UpdaterOptions options;
  options.target = {"windows", "x86_64", kind};
  options.manifest_limits.ca_file = argv[4];
  options.download_limits.ca_file = argv[4];
  auto updater = tray::updater::Updater::create(settings, "Zelvio Drive",
                                                *shell::SemVer::parse("2.0.6"), options);
  if (!updater) {
    std::printf("unavailable: %s\n", updater.error().c_str());
    return 4;
  }
  auto offer = updater->check();
  if (!offer) {
    std::printf("check failed: %s\n", offer.error().c_str());
    return 4;
  }
  if (!*offer) {
    std::printf("uptodate\n");
    return 3;
  }

  shell::fake::FakeApp app;
  app.set_temp_dir(argv[5]);
  app.set_args(std::vector<std::string>(argv + 6, argv + argc));
  shell::Status installed;
  const auto code =
      shell::fake::guarded([&] { installed = updater->download_and_install(app, **offer); });
  if (!code) {
    std::printf("install failed: %s\n", installed ? "" : installed.error().c_str());
    return 5;
  }
  const auto spawned = app.spawned();
  if (spawned.size() != 1) {
    std::printf("install failed: %zu programs started\n", spawned.size());
    return 5;
  }
  std::printf("handed over: %s\n", spawned[0].program.c_str());
  std::fflush(stdout);
  (void)shell::win::start_program(spawned[0].program, spawned[0].args);
  return *code;
}

// The update manifest's reader and its judgement against a running version.
#include "fuzz_support.h"
#include "shell/config.h"
#include "tray_base/updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = tray::updater::parse_manifest(fuzz::text(data, size));
  if (!manifest) return 0;
  static const shell::SemVer running = *shell::SemVer::parse("2.0.6");
  (void)tray::updater::judge_manifest(*manifest, running,
                                      tray::updater::candidate_targets("linux", "x86_64", "deb"));
  return 0;
}

// Zip archives unpacked as installers: every written file stays inside the folder, whatever
// the archive says.
#include <unistd.h>

#include <filesystem>

#include "fuzz_support.h"
#include "tray_base/updater/installer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Made once per process and kept between inputs; the process id in the name keeps fuzzers
  // running side by side apart.
  static const std::filesystem::path root = [] {
    auto p =
        std::filesystem::temp_directory_path() / ("zelvio-zip-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  (void)tray::updater::is_safe_entry_name(fuzz::text(data, size));
  auto dir = tray::updater::make_private_dir(root.string(), "u-");
  if (!dir) return 0;
  auto found = tray::updater::unpack_installer({data, size}, *dir, {"exe", "msi"});
  if (found) {
    // For a folder /t/u-1, /t/u-1/a.exe gives "a.exe" and /t/a.exe gives "../a.exe", which aborts;
    // an empty result means no relative path exists.
    const auto rel = std::filesystem::path(*found).lexically_relative(*dir);
    fuzz::require(!rel.empty() && *rel.begin() != "..");
  }
  // Runs after a refused archive too, so partly unpacked files don't pile up across inputs.
  fuzz::require(tray::updater::remove_private_dir(*dir));
  return 0;
}

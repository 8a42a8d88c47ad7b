// The installer's control fields (dpkg-deb -f output), the installed version's read-back, the
// trusted comment and the offered file name.
#include "fuzz_support.h"
#include "tray_base/updater/installer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = fuzz::parts(data, size, 2);
  (void)tray::updater::check_package_fields(p[0], tray::updater::kDebianPackageName, "2.0.7");
  (void)tray::updater::check_installed_version(p[0], "2.0.7");
  (void)tray::updater::check_trusted_comment(p[0], "zelvio-drive_2.0.7_amd64.deb", "2.0.7");
  (void)tray::updater::offered_file_name(p[1]);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(p[1].data());
  (void)tray::updater::recognise_package({bytes, p[1].size()});
  return 0;
}

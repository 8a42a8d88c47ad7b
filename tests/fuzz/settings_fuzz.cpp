// The settings file's reader (settings.json): any bytes give settings or an error.
#include "fuzz_support.h"
#include "tray_base/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tray::parse_settings(fuzz::text(data, size));
  return 0;
}

// Signatures and keys: a public key (text or base64), a signature file, and a verification
// of data against both. Parts: key, signature, data (NUL-separated).
#include "fuzz_support.h"
#include "tray_base/updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = fuzz::parts(data, size, 3);
  (void)tray::updater::parse_public_key(p[0]);
  (void)tray::updater::parse_signature_file(p[1]);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(p[2].data());
  (void)tray::updater::verify_minisign({bytes, p[2].size()}, p[1], p[0]);
  return 0;
}

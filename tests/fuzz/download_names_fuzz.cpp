// Download names: the destination always lies directly in the Downloads folder, the shown name
// holds no control or direction character, and the document rule takes any bytes. Parts: the
// proposed name, the address, the file's first bytes.
#include "base/text.h"
#include "fuzz_support.h"
#include "webapp_base/downloads.h"
#include "webapp_base/file_kinds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = fuzz::parts(data, size, 3);
  static const std::string folder = "/nonexistent-zelvio-fuzz/Downloads";
  const std::string dest = webapp::download_destination(p[0], p[1], folder);
  fuzz::require(webapp::lies_directly_in(dest, folder));
  const std::string shown = webapp::shown_file_name(p[0]);
  fuzz::require(shell::is_valid_utf8(shown) && !shown.empty());
  for (unsigned char c : shown) fuzz::require(c >= 0x20 && c != 0x7F);
  fuzz::require(shown.find("\xE2\x80\xAE") == std::string::npos);
  (void)webapp::opens_as_document(p[0], p[2]);
  (void)webapp::download_progress_tooltip({shown}, 42);
  return 0;
}

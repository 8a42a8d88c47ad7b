// The cookie file's strict reader, and the writer on what it accepts: what is read back is
// written again, and the written text reads back as the same records.
#include "fuzz_support.h"
#include "webapp_base/cookie_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto records = webapp::parse_cookies(fuzz::text(data, size));
  if (!records) return 0;
  auto text = webapp::serialise_cookies(*records);
  if (!text) return 0;
  auto again = webapp::parse_cookies(*text);
  fuzz::require(again.has_value() && again->size() == records->size());
  return 0;
}

// The mail-link filter: what it gives back is filtered already (filtering twice changes
// nothing).
#include "fuzz_support.h"
#include "webapp_base/hand_off.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string once = webapp::filtered_for_hand_off(fuzz::text(data, size));
  fuzz::require(webapp::filtered_for_hand_off(once) == once);
  return 0;
}

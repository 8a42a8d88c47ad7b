// Web addresses and the rules over them: the parser, the parts, the chrome-action and
// new-window decisions, the host preference's normalisation.
#include "common/product.h"
#include "fuzz_support.h"
#include "webapp_base/chrome_actions.h"
#include "webapp_base/host_preference.h"
#include "webapp_base/new_window.h"
#include "webapp_base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text(data, size);
  if (auto url = webapp::Url::parse(text)) {
    (void)url->text();
    (void)url->host();
    (void)url->path();
    (void)url->query();
    (void)url->fragment();
    auto copy = *url;
    (void)copy.set_host("www.zelvio.com");
  }
  (void)webapp::host_of(text);
  (void)webapp::path_of(text);
  (void)webapp::chrome_action_from_url(text);
  (void)webapp::normalize_service_host(text, test_product::domains());
  for (int bits = 0; bits < 8; ++bits) {
    shell::NavigationRequest r{.url = std::string(text),
                               .main_frame = (bits & 1) != 0,
                               .user_gesture = (bits & 2) != 0,
                               .frame_known = (bits & 4) != 0};
    const auto step = webapp::decide_new_window(r, test_product::domains());
    // Nothing a script does on its own (no click) acts.
    if (!r.user_gesture) fuzz::require(step.kind == webapp::NewWindowStep::Kind::Nothing);
  }
  return 0;
}

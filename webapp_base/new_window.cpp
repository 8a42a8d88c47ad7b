/*
 * Sorts a new-window request by its address, in a fixed order: action addresses, service hosts,
 * blank pages, then everything else.
 */
#include "webapp_base/new_window.h"

#include "webapp_base/chrome_actions.h"
#include "webapp_base/cookie_store.h"
#include "webapp_base/url.h"

namespace webapp {

NewWindowStep decide_new_window(const shell::NavigationRequest& request,
                                const ServiceDomains& domains) {
  using Kind = NewWindowStep::Kind;
  const std::string& address = request.url;
  const bool from_main_frame = request.main_frame || !request.frame_known;
  const bool steers = request.user_gesture && from_main_frame;
  if (auto action = chrome_action_from_url(address)) {
    // A click in a known subframe must end here; falling through could reach HandOff.
    if (!steers) return {};
    return {.kind = Kind::ChromeAction, .action = *action};
  }
  auto host = host_of(address);
  if (host && is_service_cookie_domain(*host, domains)) {
    return steers ? NewWindowStep{.kind = Kind::SignInWindow, .action = {}} : NewWindowStep{};
  }
  // A prefix match, so "about:blank#x" is refused too, even on a click.
  if (address.rfind("about:blank", 0) == 0) return {};
  if (!request.user_gesture) return {};
  return {.kind = Kind::HandOff, .action = {}};
}

}  // namespace webapp

#include "webapp_base/first_page.h"

#include <stop_token>

namespace webapp {
namespace {

struct FirstPage {
  // Stopped once the page has settled (stopping is once only and thread-safe), which also ends
  // a waiter's sleep on the application's clock.
  std::stop_source settled;
};

}  // namespace

void track_first_page(shell::App& app) {
  app.manage(std::make_shared<FirstPage>());
}

void mark_first_page_settled(shell::App& app) {
  if (auto state = app.state<FirstPage>()) state->settled.request_stop();
}

FirstPageWait wait_for_first_page(shell::App& app, std::chrono::milliseconds bound) {
  auto state = app.state<FirstPage>();
  bool settled = true;
  if (state && !state->settled.stop_requested()) {
    // The bound goes by the application's clock, like every other wait of the tasks: the
    // virtual one in tests, so a slow machine never passes it by itself. The sleep ends early
    // when the page settles or the application stops.
    std::stop_source wake;
    std::stop_callback on_stop(app.tasks().stop_token(), [&wake] { wake.request_stop(); });
    std::stop_callback on_settled(state->settled.get_token(), [&wake] { wake.request_stop(); });
    (void)app.clock().sleep_for(bound, wake.get_token());
    settled = state->settled.stop_requested();
  }
  if (app.tasks().stopping()) return FirstPageWait::Stopping;
  return settled ? FirstPageWait::Settled : FirstPageWait::BoundPassed;
}

}  // namespace webapp

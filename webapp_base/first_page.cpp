/*
 * A one-way flag guarded by a mutex: the first report sets it and wakes the waiters, and a wait
 * that starts later returns at once.
 */
#include "webapp_base/first_page.h"

#include <condition_variable>
#include <mutex>

namespace webapp {
namespace {

struct FirstPage {
  std::mutex mutex;
  std::condition_variable_any drawn_cv;
  bool drawn = false;
};

}  // namespace

void track_first_page(shell::App& app) {
  app.manage(std::make_shared<FirstPage>());
}

void mark_first_page_settled(shell::App& app) {
  auto state = app.state<FirstPage>();
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    if (state->drawn) return;
    state->drawn = true;
  }
  state->drawn_cv.notify_all();
}

FirstPageWait wait_for_first_page(shell::App& app, std::chrono::milliseconds bound) {
  auto state = app.state<FirstPage>();
  bool settled = true;
  if (state) {
    std::unique_lock lock(state->mutex);
    settled = state->drawn_cv.wait_for(lock, app.tasks().stop_token(), bound,
                                       [&] { return state->drawn; });
  }
  // Asked before the result is read: a wait cut short by the stop token also gives false, which
  // would otherwise pass for BoundPassed.
  if (app.tasks().stopping()) return FirstPageWait::Stopping;
  return settled ? FirstPageWait::Settled : FirstPageWait::BoundPassed;
}

}  // namespace webapp

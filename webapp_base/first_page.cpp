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

void mark_first_page_drawn(shell::App& app) {
  auto state = app.state<FirstPage>();
  if (!state) return;
  {
    std::lock_guard lock(state->mutex);
    if (state->drawn) return;
    state->drawn = true;
  }
  state->drawn_cv.notify_all();
}

bool wait_for_first_page(shell::App& app, std::chrono::milliseconds bound) {
  auto state = app.state<FirstPage>();
  if (!state) return !app.tasks().stopping();
  std::unique_lock lock(state->mutex);
  state->drawn_cv.wait_for(lock, app.tasks().stop_token(), bound, [&] { return state->drawn; });
  return !app.tasks().stopping();
}

}  // namespace webapp

#include "webapp_base/error_page.h"

#include <cstdint>
#include <mutex>
#include <string>

#include "webapp_base/session.h"

namespace webapp {
namespace {

struct ErrorPageState {
  std::mutex mutex;
  std::string failed_url;
  // Each failure's timer carries its number; a timer of an older failure does nothing.
  std::uint64_t failure = 0;
};

bool showing_error_page(shell::App& app) {
  shell::WebView* view = app.web_view(kMainLabel);
  return view != nullptr && shell::is_error_page_address(view->url());
}

void retry(shell::App& app) {
  auto state = app.state<ErrorPageState>();
  if (!state || !showing_error_page(app)) return;
  std::string url;
  {
    std::lock_guard lock(state->mutex);
    url = state->failed_url;
  }
  if (url.empty()) return;
  // Navigating waits on the engine; a failure again brings the error page back with a new timer.
  start_task(
      app,
      [&app, url] {
        if (shell::WebView* view = app.web_view(kMainLabel)) (void)view->navigate(url);
      },
      "[zelvio] cannot start a task thread: ");
}

}  // namespace

void init_error_page_retry(shell::App& app) {
  app.manage(std::make_shared<ErrorPageState>());
  shell::App* a = &app;
  app.listen(shell::kNetworkAvailableEvent, [a](const std::string&) { retry(*a); });
}

void on_main_load_failed(shell::App& app, const shell::LoadFailure& failure) {
  auto state = app.state<ErrorPageState>();
  if (!state || failure.kind == shell::LoadFailure::Kind::Cancelled) return;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(state->mutex);
    state->failed_url = failure.url;
    number = ++state->failure;
  }
  (void)app.post_delayed(
      [&app, state, number] {
        {
          std::lock_guard lock(state->mutex);
          if (state->failure != number) return;
        }
        retry(app);
      },
      kErrorRetryPeriod);
}

}  // namespace webapp

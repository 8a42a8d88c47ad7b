#include "tray_base/quit.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "tray_base/tray.h"
#include "tray_base/window.h"

namespace tray {
namespace {

// Shared by the waiter and the hook's thread, so either may be the last one holding it.
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

void set_before_quit_hook(shell::App& app, BeforeQuitHook hook) {
  auto state = app.state<TrayBaseState>();
  if (!state) return;
  auto fresh = std::make_shared<const BeforeQuitHook>(std::move(hook));
  std::shared_ptr<const BeforeQuitHook> old;
  {
    std::lock_guard lock(state->before_quit_hook->mutex);
    old = std::exchange(state->before_quit_hook->hook, std::move(fresh));
  }
  // `old` is released here, outside the lock.
}

void run_before_quit_hook(shell::App& app, bool consume) {
  auto state = app.state<TrayBaseState>();
  if (!state) return;
  std::shared_ptr<const BeforeQuitHook> hook;
  {
    std::lock_guard lock(state->before_quit_hook->mutex);
    hook = consume ? std::exchange(state->before_quit_hook->hook, nullptr)
                   : state->before_quit_hook->hook;
  }
  if (!hook || !*hook) return;

  auto& clock = app.clock();
  const auto deadline = clock.now() + kBeforeQuitWait;
  auto completion = std::make_shared<Completion>();
  // Waited for here, within the bound, and never again by the clean-up before exit: a hook that
  // does not return must not hold the exit past the bound.
  auto started = app.tasks().start_unjoined("before-quit", [hook, completion] {
    (*hook)();
    {
      std::lock_guard lock(completion->mutex);
      completion->done = true;
    }
    completion->cv.notify_all();
  });
  if (!started) return;

  // The bound is measured on the application's clock so that a test can move it; the short
  // real-time slices only decide how soon the end of the bound (or of the application) is
  // noticed.
  std::unique_lock lock(completion->mutex);
  while (!completion->done && clock.now() < deadline && !app.tasks().stopping()) {
    completion->cv.wait_for(lock, std::chrono::milliseconds(10));
  }
}

void quit_application(shell::App& app) {
  // Only the first Quit goes on: a second one while it runs (a double click, the tray's Quit and
  // the shortcut) changes nothing, so the first's before-quit wait is never cut short.
  if (!app.begin_quit()) return;
  store_quit_flag(app, true);
  (void)app.tasks().start("quit", [&app] {
    run_before_quit_hook(app, true);
    if (!app.post([&app] { finish_quit(app); })) finish_quit(app);
  });
}

void finish_quit(shell::App& app) {
  if (auto* window = find_main_window(app)) (void)window->destroy();
  if (auto* icon = app.tray(kTrayId)) (void)icon->set_visible(false);
  app.request_exit(0);
}

}  // namespace tray

// What the fronts of the platform interface (shell.h) and its backends reach of one another,
// and the one hop to the event loop that every front takes. Seen by shell/ and the backends
// only; the modules above call the public fronts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "shell/shell.h"

namespace shell {

struct SeamAccess {
  static Status carry_to_loop(App& app, std::function<void()> fn) {
    return app.carry_to_loop_impl(std::move(fn));
  }
  // The clean-up before exit takes a tray icon away for good.
  static void remove_tray(TrayIcon& icon) { icon.remove(); }
};

// Runs `op` at once on the event-loop thread; from another thread carries it there and waits
// (App::carry_to_loop_impl), answering the hop's error when it could not run. `op` holds what
// it needs by value: after a wait that timed out it may still run.
template <class T>
Result<T> on_loop(App& app, std::function<Result<T>()> op) {
  if (app.on_loop_thread()) return op();
  auto answer = std::make_shared<std::optional<Result<T>>>();
  Status carried =
      SeamAccess::carry_to_loop(app, [answer, op = std::move(op)] { answer->emplace(op()); });
  if (!carried) return Error{carried.error()};
  if (!answer->has_value()) return err("the event loop did not run the call");
  return std::move(**answer);
}

}  // namespace shell

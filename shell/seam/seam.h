// What the fronts of the platform interface (shell.h) and its backends reach of one another,
// the one hop to the event loop that every front takes, and the one bounded wait of a worker
// for an answer from the loop. Seen by shell/ and the backends only; the modules above call the
// public fronts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace shell {

struct SeamAccess {
  static Status carry_to_loop(App& app, std::function<void()> fn) {
    return app.carry_to_loop_impl(std::move(fn));
  }
  static bool post(App& app, std::function<void()> fn) {
    return app.post_impl(std::move(fn), std::nullopt);
  }
  // The clean-up before exit takes a tray icon away for good.
  static void remove_tray(TrayIcon& icon) { icon.remove(); }
  // Registers a wait so the loop's end answers it; false once the loop has ended.
  static bool watch(App& app, const std::shared_ptr<LoopWaitBase>& wait);
};

// A worker's wait for one answer from the event loop. The first answer wins; the loop's end
// (App::loop_ended) answers loop_stopped_error() to every wait registered with SeamAccess::watch.
class LoopWaitBase {
 public:
  virtual ~LoopWaitBase() = default;
  virtual void fail(Error why) = 0;
};

template <class T>
class LoopWait final : public LoopWaitBase {
 public:
  void set(Result<T> r) {
    {
      std::lock_guard lock(mutex_);
      if (result_) return;
      result_.emplace(std::move(r));
    }
    cv_.notify_all();
  }
  void fail(Error why) override { set(std::move(why)); }
  // The answer, or nothing when `bound` passed first.
  std::optional<Result<T>> wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, bound, [&] { return result_.has_value(); })) return std::nullopt;
    return std::move(*result_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Result<T>> result_;
};

// The answer of a hop whose bound passed.
inline constexpr char kLoopWaitTimedOut[] = "timed out waiting for the event loop";

// Runs `op` at once on the event-loop thread; from another thread carries it there and waits
// (App::carry_to_loop_impl), answering the hop's error when it could not run. `op` holds what
// it needs by value: after a wait that timed out it may still run.
template <class T>
Result<T> on_loop(App& app, std::function<Result<T>()> op) {
  if (app.on_loop_thread()) return op();
  auto answer = std::make_shared<std::optional<Result<T>>>();
  Status carried =
      SeamAccess::carry_to_loop(app, [answer, op = std::move(op)] { answer->emplace(op()); });
  if (!carried) return error_of(carried);
  if (!answer->has_value()) return err("the event loop did not run the call");
  return std::move(**answer);
}

// The hop of a backend whose loop is posted to: runs `fn` on the loop and waits at most
// kLoopWaitBound for it to have run; kLoopStopped when the loop ends first.
Status post_and_wait(App& app, std::function<void()> fn);

// For a backend's window_impl and windows_impl: the windows of its list that it still counts
// alive (`alive()`), the one of that label or all of them. The caller holds the list's lock.
template <class W>
W* live_window(const std::vector<std::unique_ptr<W>>& windows, const std::string& label) {
  for (const auto& w : windows)
    if (w->alive() && w->label() == label) return w.get();
  return nullptr;
}
template <class W>
std::vector<Window*> live_windows(const std::vector<std::unique_ptr<W>>& windows) {
  std::vector<Window*> out;
  for (const auto& w : windows)
    if (w->alive()) out.push_back(w.get());
  return out;
}

// For a backend's tray_impl: the icon of that id in its list of icons not yet taken away. The
// caller holds the list's lock.
template <class Icon>
Icon* listed_tray(const std::vector<std::unique_ptr<Icon>>& listed, const std::string& id) {
  for (const auto& icon : listed)
    if (icon->id() == id) return icon.get();
  return nullptr;
}

// For a backend's take_trays_impl: every icon of its list moves to the ones it keeps once they
// are taken away (a pointer a module holds never dangles) and is answered for the front to take
// away. The caller holds the lock of both lists.
template <class Icon>
std::vector<TrayIcon*> unlist_trays(std::vector<std::unique_ptr<Icon>>& listed,
                                    std::vector<std::unique_ptr<Icon>>& kept) {
  std::vector<TrayIcon*> taken;
  for (auto& icon : listed) {
    taken.push_back(icon.get());
    kept.push_back(std::move(icon));
  }
  listed.clear();
  return taken;
}

}  // namespace shell

// Background work with an owner.
//
// Every worker thread of the application is a task of the application's TaskRunner: it has a
// name, its sleeps end at once when the runner stops, and it is joined before the process ends
// (the shell stops and joins the runner in its clean-up before exit). Nothing a task captured
// can therefore outlive the application: a task that wakes after shutdown began sees that the
// runner is stopping and ends instead of touching state that is about to go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.h"

namespace shell {

class Clock;

// Thrown on a task's thread to end that task at once (the runner catches it). The in-memory
// shell uses it when a task ends the "process"; product code never throws it.
struct TaskAbort {};

class TaskRunner {
 public:
  explicit TaskRunner(Clock& clock);
  // Stops the runner and waits for every task: a runner is never destroyed under its tasks.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Starts `fn` on a new thread with the given name (empty: unnamed; the kernel keeps 15
  // characters) and stack size (0: default). Fails, with `fn` dropped unrun, when the runner is
  // stopping or the thread cannot be created; `stopping()` tells the two apart.
  Status start(const std::string& name, std::function<void()> fn, std::size_t stack_size = 0);
  // Like start, but a bounded join() does not wait for it: whoever starts it bounds the wait for
  // it itself (the before-quit hook, which an exit must not wait for twice). The shell then ends
  // the process rather than let the task run on under it; join() without a bound and the
  // destructor still wait for it.
  Status start_unjoined(const std::string& name, std::function<void()> fn);

  // Waits `d` on the runner's clock. Answers false, early, once the runner is stopping: the
  // calling task should then end.
  [[nodiscard]] bool sleep_for(std::chrono::milliseconds d);

  // From now on no task starts and every sleep ends at once.
  void stop();
  bool stopping() const;
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Waits until every task has ended, for at most `bound` (none: as long as it takes; with a
  // bound, unjoined tasks are not waited for). A task calling this does not wait for itself.
  // Answers whether every other task it waits for has ended.
  bool join(std::optional<std::chrono::milliseconds> bound = std::nullopt);

  // Tasks whose function has not returned yet.
  std::size_t running() const;
  // Whether the calling thread is one of this runner's tasks.
  bool on_task_thread() const;

 private:
  struct Task;
  static void* thread_main(void* arg);
  Status start_task(const std::string& name, std::function<void()> fn, std::size_t stack_size,
                    bool joined);
  void reap_finished_locked(std::list<Task>& out);

  Clock& clock_;
  std::stop_source stop_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::list<Task> tasks_;
};

}  // namespace shell

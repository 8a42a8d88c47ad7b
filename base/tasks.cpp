#include "base/tasks.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "base/clock.h"
#include "base/thread.h"

// A stop request wakes what waits for it through std::stop_callback, whose destructor can wait
// on a semaphore; MinGW's C++ runtime must use its POSIX semaphores for that, its own atomic
// waits lose wake-ups (see cmake/toolchain-mingw64.cmake, which sets this for every file).
#if defined(__MINGW32__) && defined(__GLIBCXX__) && !_GLIBCXX_USE_POSIX_SEMAPHORE
#error "the Windows build needs _GLIBCXX_USE_POSIX_SEMAPHORE=1 (cmake/toolchain-mingw64.cmake)"
#endif

namespace shell {
namespace {

thread_local const TaskRunner* current_runner = nullptr;

void report_failure(const std::string& name, const char* what) {
  const std::string line = "[shell] task " + (name.empty() ? std::string("(unnamed)") : name) +
                           " failed: " + what + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

struct TaskRunner::Task {
  TaskRunner* runner = nullptr;
  std::string name;
  std::function<void()> fn;
  pthread_t tid{};
  bool finished = false;  // guarded by the runner's mutex
  bool joined = true;     // waited for by a bounded join
};

TaskRunner::TaskRunner(Clock& clock) : clock_(clock) {}

TaskRunner::~TaskRunner() {
  stop();
  (void)join();
}

void* TaskRunner::thread_main(void* arg) {
  auto* task = static_cast<Task*>(arg);
  TaskRunner* runner = task->runner;
  current_runner = runner;
  if (!task->name.empty()) set_current_thread_name(task->name);
  try {
    task->fn();
  } catch (const TaskAbort&) {
    // The task was ended on purpose.
  } catch (const std::exception& e) {
    report_failure(task->name, e.what());
  } catch (...) {
    report_failure(task->name, "unknown exception");
  }
  // What the task captured is released before it counts as finished, so nothing it held
  // outlives a join.
  task->fn = nullptr;
  std::lock_guard lock(runner->mutex_);
  task->finished = true;
  // Notified under the lock: once a joiner sees `finished`, this thread touches nothing of the
  // runner again.
  runner->ended_.notify_all();
  return nullptr;
}

void TaskRunner::reap_finished_locked(std::list<Task>& out) {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->finished) out.splice(out.end(), tasks_, it);
    it = next;
  }
}

Status TaskRunner::start(const std::string& name, std::function<void()> fn,
                         std::size_t stack_size) {
  return start_task(name, std::move(fn), stack_size, true);
}

Status TaskRunner::start_unjoined(const std::string& name, std::function<void()> fn) {
  return start_task(name, std::move(fn), 0, false);
}

Status TaskRunner::start_task(const std::string& name, std::function<void()> fn,
                              std::size_t stack_size, bool joined) {
  std::list<Task> finished;
  Status result;
  {
    std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return err("the application is shutting down");
    reap_finished_locked(finished);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = stack_size != 0 ? pthread_attr_setstacksize(&attr, stack_size) : 0;
    if (rc == 0) {
      Task& task = tasks_.emplace_back();
      task.runner = this;
      task.name = name;
      task.fn = std::move(fn);
      task.joined = joined;
      // Created under the lock: the new thread cannot mark itself finished before its id is
      // recorded.
      rc = pthread_create(&task.tid, &attr, thread_main, &task);
      if (rc != 0) tasks_.pop_back();
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) result = err(std::strerror(rc));
  }
  // Threads that have ended are joined outside the lock; each has already returned or is about
  // to.
  for (Task& t : finished) pthread_join(t.tid, nullptr);
  return result;
}

bool TaskRunner::sleep_for(std::chrono::milliseconds d) {
  return clock_.sleep_for(d, stop_.get_token());
}

void TaskRunner::stop() {
  stop_.request_stop();
}

bool TaskRunner::stopping() const {
  return stop_.stop_requested();
}

bool TaskRunner::join(std::optional<std::chrono::milliseconds> bound) {
  const pthread_t self = pthread_self();
  const bool on_task = on_task_thread();
  auto others_done = [&] {
    for (const Task& t : tasks_) {
      if (t.finished || (bound && !t.joined)) continue;
      if (!(on_task && pthread_equal(t.tid, self))) return false;
    }
    return true;
  };
  std::list<Task> finished;
  bool all = true;
  {
    std::unique_lock lock(mutex_);
    if (bound) {
      all = ended_.wait_for(lock, *bound, others_done);
    } else {
      ended_.wait(lock, others_done);
    }
    reap_finished_locked(finished);
  }
  for (Task& t : finished) pthread_join(t.tid, nullptr);
  return all;
}

std::size_t TaskRunner::running() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Task& t : tasks_) n += t.finished ? 0 : 1;
  return n;
}

bool TaskRunner::on_task_thread() const {
  return current_runner == this;
}

}  // namespace shell

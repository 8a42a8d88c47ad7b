#include "shell/thread.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace shell {
namespace {

struct Start {
  std::string name;
  std::function<void()> fn;
  bool counted = false;
};

std::atomic<std::size_t> running_spawned{0};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (!start->name.empty()) {
    // The kernel keeps at most 15 characters of a thread name.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  }
  start->fn();
  const bool counted = start->counted;
  start.reset();  // releases what the function captured before the thread counts as finished
  if (counted) running_spawned.fetch_sub(1);
  return nullptr;
}

Result<pthread_t> start_thread(const std::string& name, std::function<void()> fn,
                               std::size_t stack_size, bool counted) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return err(std::strerror(rc));
    }
  }
  auto start = std::make_unique<Start>(Start{name, std::move(fn), counted});
  if (counted) running_spawned.fetch_add(1);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    if (counted) running_spawned.fetch_sub(1);
    return err(std::strerror(rc));
  }
  start.release();  // owned by the new thread
  return tid;
}

}  // namespace

Status spawn_thread(const std::string& name, std::function<void()> fn, std::size_t stack_size) {
  auto tid = start_thread(name, std::move(fn), stack_size, true);
  if (!tid) return error_of(tid);
  pthread_detach(*tid);
  return {};
}

Status run_on_thread_and_wait(const std::string& name, std::function<void()> fn,
                              std::size_t stack_size) {
  auto tid = start_thread(name, std::move(fn), stack_size, false);
  if (!tid) return error_of(tid);
  pthread_join(*tid, nullptr);
  return {};
}

std::size_t running_spawned_threads() {
  return running_spawned.load();
}

std::string current_thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

}  // namespace shell

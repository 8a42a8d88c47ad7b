#include "base/thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace shell {
namespace {

struct Start {
  std::string name;
  std::function<void()> fn;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (!start->name.empty()) set_current_thread_name(start->name);
  start->fn();
  return nullptr;
}

Result<pthread_t> start_thread(const std::string& name, std::function<void()> fn,
                               std::size_t stack_size) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
      pthread_attr_destroy(&attr);
      return err(std::strerror(rc));
    }
  }
  auto start = std::make_unique<Start>(Start{name, std::move(fn)});
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return err(std::strerror(rc));
  static_cast<void>(start.release());  // owned by the new thread from here
  return tid;
}

}  // namespace

Status run_on_thread_and_wait(const std::string& name, std::function<void()> fn,
                              std::size_t stack_size) {
  auto tid = start_thread(name, std::move(fn), stack_size);
  if (!tid) return error_of(tid);
  pthread_join(*tid, nullptr);
  return {};
}

}  // namespace shell

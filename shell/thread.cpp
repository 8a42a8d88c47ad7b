#include "shell/thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

#ifdef _WIN32
#include <windows.h>

#include "shell/platform_windows.h"
#endif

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

#ifdef _WIN32

namespace {

// The thread-description calls exist from Windows 10 1607 on (and the compiler's headers may
// not declare them): they are looked up when first needed, and names are skipped without them.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class Fn>
Fn kernel_function(const char* name) {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  FARPROC proc = kernel ? ::GetProcAddress(kernel, name) : nullptr;
  // Through the generic function type, which converts to any other without a warning.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

// Windows keeps the whole name (debuggers and crash dumps show it), as UTF-16.
void set_current_thread_name(const std::string& name) {
  static const auto set = kernel_function<SetDescription>("SetThreadDescription");
  auto wide = win::to_wide(name);
  if (set && wide) (void)set(::GetCurrentThread(), wide->c_str());
}

std::string current_thread_name() {
  static const auto get = kernel_function<GetDescription>("GetThreadDescription");
  PWSTR raw = nullptr;
  if (!get || FAILED(get(::GetCurrentThread(), &raw)) || !raw) return {};
  auto text = win::to_utf8(raw);
  ::LocalFree(raw);
  return text ? *text : std::string();
}

#else

void set_current_thread_name(const std::string& name) {
  // The kernel keeps at most 15 characters of a thread name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

#endif  // _WIN32

}  // namespace shell

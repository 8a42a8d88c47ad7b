#include <windows.h>

#include "base/platform_windows.h"
#include "base/thread.h"

namespace shell {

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

}  // namespace shell

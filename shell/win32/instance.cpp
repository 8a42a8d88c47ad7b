// Single instance: a named mutex per session ("Local\<identifier>") says whether another copy
// runs; a later launch hands its working folder and arguments to the first copy's message-only
// window (WM_COPYDATA) and ends, after allowing the first copy to come to the front.
#include <algorithm>

#include "base/log.h"
#include "shell/win32/internal.h"

namespace shell::win32 {

namespace {

// How long a later launch looks for the first copy's window: the first copy takes its mutex
// before its loop's windows exist, so a launch right after it may have to wait a moment.
constexpr DWORD kFindBound = 10000;
constexpr UINT kSendBound = 10000;

std::wstring mutex_name(const std::string& identifier) {
  return L"Local\\" + wide(identifier);
}

std::wstring working_folder() {
  std::wstring cwd(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());
    if (n == 0) return {};
    if (n < cwd.size()) {
      cwd.resize(n);
      return cwd;
    }
    cwd.resize(n);
  }
}

// Sends the launch to the first copy of `identifier`. False when its window never appeared.
Result<bool> hand_over(const std::string& identifier, const std::vector<std::string>& args) {
  const std::wstring cls = Win32App::message_class(identifier);
  HWND target = nullptr;
  const ULONGLONG until = GetTickCount64() + kFindBound;
  while (!(target = FindWindowExW(HWND_MESSAGE, nullptr, cls.c_str(), nullptr))) {
    if (GetTickCount64() >= until) return false;
    Sleep(20);
  }
  std::wstring data = working_folder();
  data.push_back(L'\0');
  for (const auto& a : args) {
    data += wide(a);
    data.push_back(L'\0');
  }
  COPYDATASTRUCT cds{};
  cds.dwData = kLaunchData;
  cds.cbData = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  cds.lpData = data.data();
  // The first copy may bring its window to the front: this launch has the user's foreground
  // right, and passes it on.
  DWORD pid = 0;
  GetWindowThreadProcessId(target, &pid);
  AllowSetForegroundWindow(pid ? pid : ASFW_ANY);
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds),
                           SMTO_ABORTIFHUNG | SMTO_BLOCK, kSendBound, &answer))
    return last_error("hand the launch to the running instance");
  if (!answer) return err("the running instance refused the launch");
  return true;
}

}  // namespace

Result<bool> Win32App::claim_instance() {
  const std::wstring name = mutex_name(config_.identifier);
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  const DWORD why = GetLastError();
  if (!m) return last_error("create the single-instance mutex", why);
  instance_mutex_.reset(m);
  if (why != ERROR_ALREADY_EXISTS) return true;
  instance_mutex_.reset(nullptr);
  auto handed = hand_over(config_.identifier, args_);
  if (!handed) {
    log_line("[shell] " + handed.error());
  } else if (!*handed) {
    log_line("[shell] the running instance did not answer");
  }
  return false;
}

}  // namespace shell::win32

namespace shell {

Result<bool> pass_to_running_instance(const std::string& identifier,
                                      const std::vector<std::string>& args) {
  const std::wstring name = L"Local\\" + win32::wide(identifier);
  win::Handle m(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()));
  if (!m.valid()) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return false;
    return win32::last_error("open the single-instance mutex");
  }
  return win32::hand_over(identifier, args);
}

}  // namespace shell

// A stand-in for an installer (setup.exe, msiexec.exe): writes the command line it was started
// with, exactly as the system hands it over, to "<its own path>.cmdline" as UTF-8, and ends.
// Before that it writes the show state its starter handed it to "<its own path>.show": the
// number, or "none" when it was given none (the shell's verbs always give one).
#include <windows.h>

#include <string>

#include "base/file.h"
#include "base/platform_windows.h"

int wmain() {
  std::wstring self(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (n == 0 || n >= self.size()) return 2;
  self.resize(n);
  auto path = shell::win::to_utf8(self);
  auto line = shell::win::to_utf8(::GetCommandLineW());
  if (!path || !line) return 3;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  ::GetStartupInfoW(&startup);
  const std::string show = (startup.dwFlags & STARTF_USESHOWWINDOW) != 0
                               ? std::to_string(startup.wShowWindow)
                               : std::string("none");
  if (!shell::replace_file(*path + ".show", show, 0600).ok()) return 5;
  // Written whole or not at all: the test waits for the file to appear.
  return shell::replace_file(*path + ".cmdline", *line, 0600).ok() ? 0 : 4;
}

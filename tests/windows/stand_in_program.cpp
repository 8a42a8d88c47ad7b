// A stand-in for the installed program in the installer tests: what the installers and the
// update hand-off see of the program, and no more. "--version" prints the version it was built
// as; "--quit" asks a running copy to end and exits 0 (also when none runs); any other start
// appends its version and command line (as the system handed it, one line per start) to the
// file named by ZELVIO_STAND_IN_LOG, holds the single-instance mutex the real program holds
// and runs until a "--quit" (or at most ten minutes, so a failed test leaves nothing behind).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#ifndef STAND_IN_VERSION
#error "STAND_IN_VERSION must name the version this stand-in answers"
#endif

#define STAND_IN_WIDEN2(x) L##x
#define STAND_IN_WIDEN(x) STAND_IN_WIDEN2(x)
#define STAND_IN_WVERSION STAND_IN_WIDEN(STAND_IN_VERSION)

namespace {

constexpr const wchar_t* kMutex = L"Local\\com.zelvio.zelvio-drive";
constexpr const wchar_t* kQuitEvent = L"Local\\com.zelvio.zelvio-drive.stand-in-quit";

// Appends one line to the record, in UTF-8, with the file opened for appending so that two
// starts never overwrite each other.
void record(const std::wstring& line) {
  wchar_t path[MAX_PATH];
  if (GetEnvironmentVariableW(L"ZELVIO_STAND_IN_LOG", path, MAX_PATH) == 0) return;
  HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  std::wstring text = line + L"\n";
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), n,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(f);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wcscmp(argv[1], L"--version") == 0) {
    std::printf("Zelvio Drive %s\n", STAND_IN_VERSION);
    return 0;
  }
  if (argc == 2 && std::wcscmp(argv[1], L"--quit") == 0) {
    HANDLE quit = OpenEventW(EVENT_MODIFY_STATE, FALSE, kQuitEvent);
    if (quit) {
      SetEvent(quit);
      CloseHandle(quit);
    }
    return 0;
  }
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, kQuitEvent);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kMutex);
  if (!quit || !mutex) return 1;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // A second start hands over to the running copy in the real program; here it only ends.
    record(std::wstring(L"second " STAND_IN_WVERSION L" ") + GetCommandLineW());
    return 0;
  }
  record(std::wstring(L"started " STAND_IN_WVERSION L" ") + GetCommandLineW());
  WaitForSingleObject(quit, 10 * 60 * 1000);
  record(L"quit");
  CloseHandle(mutex);
  CloseHandle(quit);
  return 0;
}

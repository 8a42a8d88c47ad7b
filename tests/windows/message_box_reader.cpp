// Finds a message box by its title (any process of the same desktop), writes its text to
// standard output as UTF-8, and presses its OK button, as a user would.
//   message_box_reader.exe <title> <seconds to look for it>
// Exit status 0: found and dismissed; 1: no such box appeared within the time; 2: bad use.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "base/platform_windows.h"

namespace {

// The static control that holds a message box's text.
constexpr int kMessageTextId = 0xFFFF;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring title = argv[1];
  const DWORD seconds = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  const ULONGLONG give_up = GetTickCount64() + 1000ULL * seconds;
  HWND box = nullptr;
  // The box appears once the program has found the runtime missing; looked for again and again
  // until then (a bound, not a wait the test depends on).
  while (!(box = FindWindowW(L"#32770", title.c_str()))) {
    if (GetTickCount64() > give_up) return 1;
    Sleep(50);
  }
  std::wstring text(4096, L'\0');
  const UINT n = GetDlgItemTextW(box, kMessageTextId, text.data(), static_cast<int>(text.size()));
  text.resize(n);
  auto utf8 = shell::win::to_utf8(text);
  std::fputs(utf8 ? utf8->c_str() : "", stdout);
  std::fflush(stdout);
  HWND ok = GetDlgItem(box, IDOK);
  if (ok) {
    SendMessageW(ok, BM_CLICK, 0, 0);
  } else {
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  return 0;
}

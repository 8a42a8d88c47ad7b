// A look at the running program from another process, as a user's tools would see it, for the
// desktop test under Wine (tests/windows/desktop_test.sh):
//   win_probe window <class>        the title of the visible top-level window of that class
//   win_probe menu                  the entries of the popup menu on screen, one a line
//                                   ("-" for a separator, "[x] " before a checked entry,
//                                   "(off) " before a disabled one), then their screen rectangles
//                                   (Wine keeps a menu's entries in the process that made it:
//                                   there only the window is seen, and this fails)
//   win_probe menu-open             whether a popup menu is on screen
//   win_probe message-window <cls>  whether a message-only window of that class exists
// Exit status 0 when found, 1 when not.
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/platform_windows.h"

namespace {

void print(const std::wstring& text) {
  auto utf8 = shell::win::to_utf8(text);
  std::fputs(utf8 ? utf8->c_str() : "?", stdout);
  std::fputc('\n', stdout);
}

int window(const wchar_t* cls) {
  HWND w = FindWindowW(cls, nullptr);
  if (!w || !IsWindowVisible(w)) return 1;
  wchar_t title[256] = {};
  GetWindowTextW(w, title, 256);
  print(title);
  return 0;
}

int menu() {
  // The visible one of the popup menu windows (each process may keep hidden ones).
  HWND popup = nullptr;
  while ((popup = FindWindowExW(nullptr, popup, L"#32768", nullptr)))
    if (IsWindowVisible(popup)) break;
  if (!popup) return 1;
  auto hmenu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
  if (!hmenu) {
    std::fputs("the menu window names no menu\n", stderr);
    return 1;
  }
  const int n = GetMenuItemCount(hmenu);
  if (n <= 0) {
    std::fprintf(stderr, "the menu %p has no readable entries (%lu)\n", static_cast<void*>(hmenu),
                 GetLastError());
    return 1;
  }
  for (int i = 0; i < n; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_STATE;
    GetMenuItemInfoW(hmenu, static_cast<UINT>(i), TRUE, &info);
    if (info.fType & MFT_SEPARATOR) {
      print(L"-");
      continue;
    }
    wchar_t text[256] = {};
    GetMenuStringW(hmenu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
    std::wstring line;
    if (info.fState & MFS_CHECKED) line += L"[x] ";
    if (info.fState & MFS_DISABLED) line += L"(off) ";
    RECT r{};
    GetMenuItemRect(nullptr, hmenu, static_cast<UINT>(i), &r);
    line += text;
    line += L"\t" + std::to_wstring((r.left + r.right) / 2) + L" " +
            std::to_wstring((r.top + r.bottom) / 2);
    print(line);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring what = argc > 1 ? argv[1] : L"";
  if (what == L"window" && argc > 2) return window(argv[2]);
  if (what == L"menu") return menu();
  if (what == L"menu-open") {
    HWND popup = nullptr;
    while ((popup = FindWindowExW(nullptr, popup, L"#32768", nullptr)))
      if (IsWindowVisible(popup)) return 0;
    return 1;
  }
  if (what == L"message-window" && argc > 2)
    return FindWindowExW(HWND_MESSAGE, nullptr, argv[2], nullptr) ? 0 : 1;
  std::fputs("usage: win_probe window <class> | menu | menu-open | message-window <class>\n",
             stderr);
  return 2;
}

// Status-area icons of the Windows backend: Shell_NotifyIconW with the version-4 behaviour,
// their popup menu, the icon added again when the taskbar is made again, and the balloons that
// show notifications.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "shell/win32/internal.h"

namespace shell::win32 {

namespace {

// The system cuts tooltips at 127 characters and the balloon's texts at 63 and 255.
template <std::size_t N>
void copy_text(wchar_t (&to)[N], const std::string& utf8) {
  std::wstring w = wide(utf8);
  if (w.size() >= N) w.resize(N - 1);
  std::copy(w.begin(), w.end(), to);
  to[w.size()] = L'\0';
}

}  // namespace

Result<HICON> icon_from_rgba(const RgbaImage& image) {
  if (image.rgba.empty()) {
    HICON own = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    // A copy, so that every owner may destroy its icon.
    HICON copy = own ? CopyIcon(own) : CopyIcon(LoadIconW(nullptr, IDI_APPLICATION));
    if (!copy) return last_error("load the program's icon");
    return copy;
  }
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof(bi);
  bi.bV5Width = image.width;
  bi.bV5Height = -image.height;  // rows top to bottom, as given
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_BITFIELDS;
  bi.bV5RedMask = 0x00FF0000;
  bi.bV5GreenMask = 0x0000FF00;
  bi.bV5BlueMask = 0x000000FF;
  bi.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP color =
      CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!color) return last_error("make the icon's image");
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i + 0] = image.rgba[i + 2];  // blue
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i + 0];  // red
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, nullptr);
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = color;
  ii.hbmMask = mask;
  HICON icon = CreateIconIndirect(&ii);
  const DWORD why = GetLastError();
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  if (!icon) return last_error("make the icon", why);
  return icon;
}

Win32Tray::Win32Tray(Win32App& app, TraySpec spec, UINT uid)
    : TrayIcon(app, spec.id), app_(app), spec_(std::move(spec)), uid_(uid) {}

Win32Tray::~Win32Tray() {
  if (added_.exchange(false)) {
    NOTIFYICONDATAW d = data(0);
    Shell_NotifyIconW(NIM_DELETE, &d);
  }
}

NOTIFYICONDATAW Win32Tray::data(UINT flags) const {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof(d);
  d.hWnd = app_.session_window();
  d.uID = uid_;
  d.uFlags = flags;
  d.uCallbackMessage = kTrayMessage;
  d.hIcon = icon_.get();
  copy_text(d.szTip, spec_.tooltip);
  return d;
}

Status Win32Tray::add() {
  if (!icon_.get()) {
    auto icon = icon_from_rgba(spec_.icon);
    if (!icon) return error_of(icon);
    icon_.reset(*icon);
  }
  NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  if (!visible_) {
    d.uFlags |= NIF_STATE;
    d.dwState = d.dwStateMask = NIS_HIDDEN;
  }
  if (!Shell_NotifyIconW(NIM_ADD, &d) && !Shell_NotifyIconW(NIM_MODIFY, &d)) {
    // No taskbar (yet): the icon is added when one is made (TaskbarCreated). A taskbar that
    // announces itself again while it still shows the icon (the message also comes on other
    // occasions) refuses the add and takes the change instead.
    added_ = false;
    return {};
  }
  d.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &d);
  added_ = true;
  return {};
}

void Win32Tray::taskbar_created() {
  // Shown until the add says otherwise: host_present never reads a gap while it is made again.
  (void)add();
  if (spec_.on_host_change) spec_.on_host_change(app_, added_.load());
}

bool Win32Tray::host_present_impl() {
  return added_.load() && FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

void Win32Tray::remove_impl() {
  if (!added_.exchange(false)) return;
  NOTIFYICONDATAW d = data(0);
  Shell_NotifyIconW(NIM_DELETE, &d);
}

Status Win32Tray::set_menu_impl(const Menu& menu) {
  spec_.menu = menu;
  return {};
}

Status Win32Tray::set_visible_impl(bool visible) {
  visible_ = visible;
  if (!added_) return {};
  NOTIFYICONDATAW d = data(NIF_STATE);
  d.dwState = visible ? 0 : NIS_HIDDEN;
  d.dwStateMask = NIS_HIDDEN;
  if (!Shell_NotifyIconW(NIM_MODIFY, &d)) return err("the status area refused the icon's state");
  return {};
}

Status Win32Tray::set_tooltip_impl(const std::string& text) {
  spec_.tooltip = text;
  if (!added_) return {};
  NOTIFYICONDATAW d = data(NIF_TIP | NIF_SHOWTIP);
  if (!Shell_NotifyIconW(NIM_MODIFY, &d)) return err("the status area refused the tooltip");
  return {};
}

Status Win32Tray::show_balloon(const std::string& title, const std::string& body) {
  if (!added_) return err("no status area to show the notification in");
  NOTIFYICONDATAW d = data(NIF_INFO);
  copy_text(d.szInfoTitle, title);
  copy_text(d.szInfo, body);
  d.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  d.hBalloonIcon = icon_.get();
  if (!Shell_NotifyIconW(NIM_MODIFY, &d)) return err("the status area refused the notification");
  return {};
}

void Win32Tray::event(TrayIconEvent e) {
  if (spec_.on_icon) spec_.on_icon(app_, e);
}

void Win32Tray::message(WPARAM wp, LPARAM lp) {
  // Version 4: the event is the low word of lParam, the anchor point is wParam.
  const int x = static_cast<short>(LOWORD(wp));
  const int y = static_cast<short>(HIWORD(wp));
  switch (LOWORD(lp)) {
    case NIN_SELECT:
    case NIN_KEYSELECT:
    case WM_LBUTTONUP:
      event(TrayIconEvent::LeftClickUp);
      if (spec_.menu_on_left_click) show_menu(x, y);
      break;
    case WM_LBUTTONDOWN:
      event(TrayIconEvent::LeftDown);
      break;
    case WM_LBUTTONDBLCLK:
      event(TrayIconEvent::LeftDoubleClick);
      break;
    case WM_CONTEXTMENU:
      event(TrayIconEvent::RightClick);
      show_menu(x, y);
      break;
    case WM_MBUTTONUP:
      event(TrayIconEvent::MiddleClick);
      break;
    case WM_MOUSEMOVE:
      event(TrayIconEvent::Move);
      break;
    case NIN_POPUPOPEN:
      event(TrayIconEvent::Enter);
      break;
    case NIN_POPUPCLOSE:
      event(TrayIconEvent::Leave);
      break;
    default:
      break;
  }
}

void Win32Tray::show_menu(int x, int y) {
  if (spec_.menu.empty()) return;
  MenuHandle menu(CreatePopupMenu());
  if (!menu.get()) return;
  const Menu items = spec_.menu;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const MenuItem& item = items[i];
    if (item.kind == MenuItem::Kind::Separator) {
      AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING;
    if (!item.enabled) flags |= MF_GRAYED;
    if (item.kind == MenuItem::Kind::Check && item.checked) flags |= MF_CHECKED;
    AppendMenuW(menu.get(), flags, i + 1, wide(item.label).c_str());
  }
  if (x == 0 && y == 0) {
    POINT p{};
    GetCursorPos(&p);
    x = p.x;
    y = p.y;
  }
  // Without the foreground the menu would stay open when the user clicks elsewhere.
  HWND owner = app_.session_window();
  SetForegroundWindow(owner);
  const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
                     (GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  const int chosen = static_cast<int>(TrackPopupMenuEx(menu.get(), flags, x, y, owner, nullptr));
  PostMessageW(owner, WM_NULL, 0, 0);
  if (chosen <= 0 || static_cast<std::size_t>(chosen) > items.size()) return;
  const MenuItem& item = items[static_cast<std::size_t>(chosen) - 1];
  if (!item.enabled || item.kind == MenuItem::Kind::Separator) return;
  if (spec_.on_menu) spec_.on_menu(app_, item.id);
}

}  // namespace shell::win32

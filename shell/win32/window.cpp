// Windows of the Windows backend: a frameless top-level window (the page draws its own bar)
// that keeps the system's resize borders, snapping and shadow, holding one web view.
#include <windows.h>

#include <dwmapi.h>

#include <algorithm>

#include "shell/win32/internal.h"

namespace shell::win32 {

namespace {

constexpr wchar_t kWindowClass[] = L"ZelvioDriveWindow";
// DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 and later; older systems ignore it).
constexpr DWORD kDarkModeAttribute = 20;

int scaled(int logical, UINT dpi) {
  return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// The width of the resize border at the window's DPI.
int border_width(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  return GetSystemMetricsForDpi(SM_CXSIZEFRAME, dpi) +
         GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
}

}  // namespace

Win32Window::Win32Window(Win32App& app, WindowSpec spec)
    : Window(app, spec.label), app_(app), spec_(std::move(spec)), shadow_(spec_.shadow) {}

Win32Window::~Win32Window() {
  if (web_view_) web_view_->close();
  if (hwnd_ && IsWindow(hwnd_)) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

Status Win32Window::create() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The program's icon (resource 1), else the system's.
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hIconSm = wc.hIcon;
  wc.lpszClassName = kWindowClass;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return last_error("register the window class");
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!spec_.resizable) style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
  hwnd_ =
      CreateWindowExW(0, kWindowClass, wide(spec_.title).c_str(), style, CW_USEDEFAULT,
                      CW_USEDEFAULT, spec_.width, spec_.height, nullptr, nullptr, instance, this);
  if (!hwnd_) return last_error("create the window");
  alive_ = true;
  place_first();
  (void)set_shadow_impl(shadow_);
  // The frame is recomputed now that the window answers WM_NCCALCSIZE itself.
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  WebViewSite site;
  site.app = &app_;
  site.parent = hwnd_;
  site.on_key = [this](const KeyPress& key) { return report_key(key); };
  auto view = make_web_view(site, spec_);
  if (!view) {
    DestroyWindow(hwnd_);
    return error_of(view);
  }
  web_view_ = std::move(*view);
  fit_web_view();
  if (spec_.visible) {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    web_view_->set_visible(true);
  }
  return {};
}

void Win32Window::place_first() {
  // The size asked for is in logical pixels: scaled to the monitor's DPI the window opens on,
  // and kept within its work area (a small or high-DPI screen never gets a window larger than
  // itself), centred there.
  const UINT dpi = GetDpiForWindow(hwnd_);
  HMONITOR monitor = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO mi{};
  mi.cbSize = sizeof(mi);
  GetMonitorInfoW(monitor, &mi);
  const RECT work = mi.rcWork;
  const int work_w = work.right - work.left;
  const int work_h = work.bottom - work.top;
  const int w = std::min(scaled(spec_.width, dpi), work_w * 9 / 10);
  const int h = std::min(scaled(spec_.height, dpi), work_h * 9 / 10);
  SetWindowPos(hwnd_, nullptr, work.left + (work_w - w) / 2, work.top + (work_h - h) / 2, w, h,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::fit_web_view() {
  if (!web_view_) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  web_view_->set_bounds(client);
}

void Win32Window::apply_dark_mode(bool dark) {
  if (!alive_) return;
  const BOOL on = dark ? TRUE : FALSE;
  (void)DwmSetWindowAttribute(hwnd_, kDarkModeAttribute, &on, sizeof(on));
}

void Win32Window::on_destroyed() {
  if (!alive_) return;
  alive_ = false;
  if (web_view_) web_view_->close();
  hwnd_ = nullptr;
  report_destroyed();
}

LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self || !self->alive_) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->handle(msg, wp, lp);
}

LRESULT Win32Window::hit_test(LPARAM lp) {
  // The client area covers the whole window: the resize borders are the outer band of it.
  POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  RECT r{};
  GetWindowRect(hwnd_, &r);
  if (!spec_.resizable || IsZoomed(hwnd_) || fullscreen_) return HTCLIENT;
  const int b = border_width(hwnd_);
  const bool left = p.x < r.left + b, right = p.x >= r.right - b;
  const bool top = p.y < r.top + b, bottom = p.y >= r.bottom - b;
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

LRESULT Win32Window::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCALCSIZE:
      if (wp && !decorated_) {
        // No title bar or frame: the client area is the whole window. A maximised window
        // reaches past the monitor by its border, which is taken back so nothing is cut off.
        if (IsZoomed(hwnd_) && !fullscreen_) {
          auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
          const int b = border_width(hwnd_);
          params->rgrc[0].left += b;
          params->rgrc[0].top += b;
          params->rgrc[0].right -= b;
          params->rgrc[0].bottom -= b;
        }
        return 0;
      }
      break;
    case WM_NCHITTEST:
      if (!decorated_) return hit_test(lp);
      break;
    case WM_SIZE:
      fit_web_view();
      if (web_view_) web_view_->set_visible(wp != SIZE_MINIMIZED && IsWindowVisible(hwnd_));
      return 0;
    case WM_SHOWWINDOW:
      if (web_view_) web_view_->set_visible(wp != 0 && !IsIconic(hwnd_));
      break;
    case WM_DPICHANGED: {
      // Per-monitor DPI (v2): the system proposes the window's rectangle at the new DPI.
      const auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ACTIVATE: {
      WindowEvent ev;
      ev.kind = WindowEvent::Kind::Focused;
      ev.focused = LOWORD(wp) != WA_INACTIVE;
      report_event(ev);
      break;
    }
    case WM_SETFOCUS:
      if (web_view_) web_view_->focus();
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      // Keys reach the window itself only while no page has the focus; one it does not take
      // goes on to the system (Alt+F4, the window menu).
      if (report_key(key_press_now(static_cast<unsigned>(wp)))) return 0;
      break;
    }
    case WM_ERASEBKGND: {
      RECT r{};
      GetClientRect(hwnd_, &r);
      HBRUSH brush = CreateSolidBrush(background_);
      FillRect(reinterpret_cast<HDC>(wp), &r, brush);
      DeleteObject(brush);
      return 1;
    }
    case WM_CLOSE: {
      WindowEvent ev;
      ev.kind = WindowEvent::Kind::CloseRequested;
      report_event(ev);
      if (!ev.close_prevented) DestroyWindow(hwnd_);
      return 0;
    }
    case WM_DESTROY:
      on_destroyed();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

// ---------------------------------------------------------------- hooks

Status Win32Window::show_impl() {
  ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  return {};
}
Status Win32Window::hide_impl() {
  ShowWindow(hwnd_, SW_HIDE);
  return {};
}
Status Win32Window::minimize_impl() {
  ShowWindow(hwnd_, SW_MINIMIZE);
  return {};
}
Status Win32Window::unminimize_impl() {
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return {};
}
Status Win32Window::maximize_impl() {
  ShowWindow(hwnd_, SW_MAXIMIZE);
  return {};
}
Status Win32Window::unmaximize_impl() {
  if (IsZoomed(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  return {};
}
Result<bool> Win32Window::is_maximized_impl() {
  return IsZoomed(hwnd_) != 0;
}
Result<bool> Win32Window::is_minimized_impl() {
  return IsIconic(hwnd_) != 0;
}
Result<bool> Win32Window::is_visible_impl() {
  return IsWindowVisible(hwnd_) != 0;
}
Status Win32Window::present_impl() {
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  ShowWindow(hwnd_, SW_SHOW);
  // Refused without the foreground right; a later launch passes its right on before it hands
  // over (AllowSetForegroundWindow), so the window does come to the front then.
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  return {};
}
Status Win32Window::set_always_on_top_impl(bool on) {
  if (!SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                    SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE))
    return last_error("always on top");
  return {};
}
Status Win32Window::set_focus_impl() {
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  return {};
}
Status Win32Window::set_decorations_impl(bool on) {
  decorated_ = on;
  SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return {};
}
Status Win32Window::set_shadow_impl(bool on) {
  shadow_ = on;
  // A one-pixel frame kept inside the client area gives the frameless window the system's
  // shadow; none takes it away. Without desktop composition the call changes nothing.
  const MARGINS margins{0, 0, on ? 1 : 0, 0};
  (void)DwmExtendFrameIntoClientArea(hwnd_, &margins);
  return {};
}
Status Win32Window::can_blend_impl() {
  // Layered windows blend on every desktop since Windows 8 (composition is always on);
  // elsewhere (Wine without a compositing manager) it is asked.
  BOOL composed = FALSE;
  if (FAILED(DwmIsCompositionEnabled(&composed)) || !composed)
    return err("the display cannot blend windows (no desktop composition)");
  return {};
}
Status Win32Window::set_opacity_impl(double opacity) {
  LONG_PTR ex = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
  if (opacity >= 1.0) {
    // Fully opaque: the layered style goes, and with it the cost of a layered redraw.
    if (ex & WS_EX_LAYERED) {
      SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
      SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return {};
  }
  if (!(ex & WS_EX_LAYERED)) SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, ex | WS_EX_LAYERED);
  const auto alpha = static_cast<BYTE>(std::clamp(opacity, 0.0, 1.0) * 255.0 + 0.5);
  if (!SetLayeredWindowAttributes(hwnd_, 0, alpha, LWA_ALPHA)) return last_error("opacity");
  return {};
}
Status Win32Window::set_background_color_impl(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                              std::uint8_t) {
  background_ = RGB(r, g, b);
  InvalidateRect(hwnd_, nullptr, TRUE);
  return {};
}
Status Win32Window::set_fullscreen_impl(bool on) {
  if (on == fullscreen_) return {};
  if (on) {
    saved_style_ = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    saved_placement_.length = sizeof(saved_placement_);
    GetWindowPlacement(hwnd_, &saved_placement_);
    MONITORINFO mi{};
    mi.cbSize = sizeof(mi);
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi);
    fullscreen_ = true;
    SetWindowLongPtrW(hwnd_, GWL_STYLE, saved_style_ & ~static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
    SetWindowPos(hwnd_, HWND_TOP, mi.rcMonitor.left, mi.rcMonitor.top,
                 mi.rcMonitor.right - mi.rcMonitor.left, mi.rcMonitor.bottom - mi.rcMonitor.top,
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    fullscreen_ = false;
    SetWindowLongPtrW(hwnd_, GWL_STYLE, saved_style_);
    SetWindowPlacement(hwnd_, &saved_placement_);
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
  return {};
}
Result<bool> Win32Window::is_fullscreen_impl() {
  return fullscreen_;
}
Status Win32Window::destroy_impl() {
  if (!DestroyWindow(hwnd_)) return last_error("destroy the window");
  return {};
}

}  // namespace shell::win32

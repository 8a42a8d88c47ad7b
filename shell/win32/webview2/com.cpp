// Texts of what COM and the engine answer.
#include "shell/win32/webview2/com.h"

#include <cstdio>

#include "base/platform_windows.h"

namespace shell::win32::webview2 {

// Turns the engine's UTF-16 strings and HRESULTs into UTF-8 text for reports; null text and text
// that cannot be converted both come out empty.
std::string narrow(const wchar_t* text) {
  if (!text) return {};
  auto utf8 = win::to_utf8(text);
  return utf8 ? *utf8 : std::string();
}

std::string CoString::utf8() const {
  return narrow(p_);
}

std::string hresult_text(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  std::string words = win::error_text(static_cast<DWORD>(hr));
  // A code without system words still shows its number.
  if (words.empty()) return std::string("error ") + code;
  return words + " (" + code + ")";
}

}  // namespace shell::win32::webview2

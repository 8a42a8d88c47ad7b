// Key presses of the Windows backend in the seam's terms: the modifiers from the thread's
// keyboard state, the character through the keyboard layout.
#include <windows.h>

#include "shell/win32/web_view.h"

namespace shell::win32 {

namespace {

// ToUnicodeEx leaves the keyboard's state (a pending dead key) as it was (Windows 10 1607 and
// later; older systems ignore the flag).
constexpr UINT kKeepKeyboardState = 0x4;

bool down(int virtual_key) {
  return (GetKeyState(virtual_key) & 0x8000) != 0;
}

// The character the layout gives the key at the Shift level asked for, without Ctrl or Alt (a
// letter in lower case); 0 for a key that types none, a dead key or more than one character.
char32_t typed_character(unsigned virtual_key, bool shift) {
  BYTE state[256] = {};
  if (shift) state[VK_SHIFT] = 0x80;
  wchar_t out[4] = {};
  const UINT scan = MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC);
  const int n =
      ToUnicodeEx(virtual_key, scan, state, out, 4, kKeepKeyboardState, GetKeyboardLayout(0));
  if (n < 1 || n > 2) return 0;
  CharLowerBuffW(out, static_cast<DWORD>(n));
  const auto first = static_cast<char32_t>(out[0]);
  if (n == 1) return (first >= 0xD800 && first <= 0xDFFF) ? 0 : first;
  const auto second = static_cast<char32_t>(out[1]);
  if (first < 0xD800 || first > 0xDBFF || second < 0xDC00 || second > 0xDFFF) return 0;
  return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
}

}  // namespace

KeyPress key_press_for(unsigned virtual_key, KeyModifiers modifiers) {
  KeyPress key;
  key.modifiers = modifiers;
  if (virtual_key >= VK_F1 && virtual_key <= VK_F24) {
    key.function_key = static_cast<int>(virtual_key - VK_F1) + 1;
    return key;
  }
  if (virtual_key >= VK_NUMPAD0 && virtual_key <= VK_NUMPAD9) {
    key.keypad = true;
    key.character = U'0' + (virtual_key - VK_NUMPAD0);
    return key;
  }
  switch (virtual_key) {
    case VK_MULTIPLY:
      key.character = U'*';
      break;
    case VK_ADD:
      key.character = U'+';
      break;
    case VK_SUBTRACT:
      key.character = U'-';
      break;
    case VK_DECIMAL:
      key.character = U'.';
      break;
    case VK_DIVIDE:
      key.character = U'/';
      break;
    default:
      key.character = typed_character(virtual_key, modifiers.shift);
      return key;
  }
  key.keypad = true;
  return key;
}

KeyPress key_press_now(unsigned virtual_key) {
  KeyModifiers held;
  held.ctrl = down(VK_CONTROL);
  held.shift = down(VK_SHIFT);
  // AltGr reaches programs as Ctrl+Alt: it counts as Alt.
  held.alt = down(VK_MENU);
  held.super = down(VK_LWIN) || down(VK_RWIN);
  return key_press_for(virtual_key, held);
}

}  // namespace shell::win32

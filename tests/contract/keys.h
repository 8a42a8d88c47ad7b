// The keys the shell contract presses, as a person presses them, for every driver to turn into
// its platform's key events: a key by the character it types alone on the test display's layout
// (US), or one of the named keys, and the modifiers held with it.
#pragma once

#include <string>

#include "shell/shell.h"

namespace contract {

struct Keystroke {
  enum class Key { Typing, F5, F11, KeypadPlus, KeypadMinus, Keypad0 };
  Key key = Key::Typing;
  char alone = 0;  // Key::Typing: what the key types with no modifier held ('r', '=', '-', '0')
  shell::KeyModifiers held;
};

// What the key of a Keystroke types on a US layout with Shift held.
inline char us_shifted(char alone) {
  switch (alone) {
    case '=':
      return '+';
    case '-':
      return '_';
    case '0':
      return ')';
    default:
      return (alone >= 'a' && alone <= 'z') ? static_cast<char>(alone - 'a' + 'A') : alone;
  }
}

// The windows of the suite are titled "Contract <label>".
inline std::string contract_title(const std::string& label) {
  return "Contract " + label;
}

}  // namespace contract

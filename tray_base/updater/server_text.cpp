/*
 * Escapes text for display on a single line. shown_server_text walks the bytes, turns each
 * character into a printable piece and appends pieces until the limit; utf8_sequence tells it
 * which multi-byte characters may pass unchanged.
 */
#include "tray_base/updater/server_text.h"

#include <cstdint>

namespace tray::updater {
namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
  // `s` must not be empty.
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  std::size_t len = 0;
  std::uint32_t min = 0;
  std::uint32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values beyond Unicode: E0 9F BF decodes to 0x7FF, below
  // the 0x800 minimum for three bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  // C1 controls (U+0080..U+009F) are control characters too.
  if (cp >= 0x80 && cp <= 0x9F) return 0;
  return len;
}

}  // namespace

std::string shown_server_text(std::string_view text, std::size_t max_bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<std::uint8_t>(text[i]);
    std::string piece;
    std::size_t used = 1;
    if (c == '\n') {
      piece = "\\n";
    } else if (c == '\r') {
      piece = "\\r";
    } else if (c == '\t') {
      piece = "\\t";
    } else if (c == '\\') {
      piece = "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      piece.assign(1, static_cast<char>(c));
    } else if (std::size_t n = c >= 0x80 ? utf8_sequence(text.substr(i)) : 0; n > 0) {
      piece.assign(text.substr(i, n));
      used = n;
    } else {
      // Consumes one byte only, so scanning resumes at the next: C2 85 becomes "\xc2\x85".
      piece = std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    }
    // Tested before appending, so no escape or character is split; the ellipsis comes on top of
    // max_bytes.
    if (out.size() + piece.size() > max_bytes) return out + "\u2026";
    out += piece;
    i += used;
  }
  return out;
}

}  // namespace tray::updater

// Text that came from the release server (addresses, signatures, versions, fields of a
// package), made fit to be shown in a dialog or a log line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tray::updater {

// How much of one piece of server text is shown.
inline constexpr std::size_t kMaxShownServerText = 200;

// The text with every control character (C0, DEL, and bytes that are not UTF-8) written as
// "\xNN" (line feed, carriage return and tab as "\n", "\r", "\t") and a backslash doubled, so a
// log line stays one line and nothing the server sent can steer a terminal; cut after
// `max_bytes` of the escaped text, on a character boundary, with "…" appended when cut.
std::string shown_server_text(std::string_view text, std::size_t max_bytes = kMaxShownServerText);

}  // namespace tray::updater

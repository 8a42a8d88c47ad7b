#include "shell/seam/backend_rules.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/platform.h"
#include "base/text.h"

namespace shell {
namespace {

// Large enough for any tray icon, small enough that a message never nears the bus limit.
constexpr int kMaxIconSide = 1024;

bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Error loop_thread_refusal(std::string_view op) {
  return err(std::string(op) + ": called on the event-loop thread");
}

std::optional<std::string> url_scheme(std::string_view address) {
  if (address.empty() || !ascii_alpha(address.front())) return std::nullopt;
  std::string scheme;
  for (char c : address) {
    if (c == ':') return scheme;
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') break;
    scheme += ascii_lower(c);
  }
  return std::nullopt;
}

bool opener_allows(std::string_view url) {
  const auto scheme = url_scheme(url);
  if (!scheme) return false;
  return *scheme == "http" || *scheme == "https" || *scheme == "mailto" || *scheme == "tel";
}

bool web_view_loads_scheme(std::string_view url) {
  const auto scheme = url_scheme(url);
  if (!scheme) return false;
  for (std::string_view s : {"http", "https", "about", "data", "blob"})
    if (*scheme == s) return true;
  return *scheme == kStartPageScheme;
}

Status opener_admits(bool opener_registered, std::string_view url) {
  if (!opener_registered) return err("the opener plug-in is not registered");
  if (!opener_allows(url)) return err("not allowed to open \"" + std::string(url) + "\"");
  return {};
}

Status saved_file_admits(bool opener_registered, std::string_view path) {
  if (!opener_registered) return err("the opener plug-in is not registered");
  const std::string shown(path);
  if (path.empty() || path.find('\0') != std::string_view::npos)
    return err("not a saved file: \"" + shown + "\"");
  // Absolute on the system it runs on ("C:\\..." on Windows, where "\\x" still depends on the
  // current drive), and read as UTF-8 there too.
  const std::filesystem::path p = path_from_utf8(shown);
  if (!p.is_absolute()) return err("not a saved file: \"" + shown + "\"");
  for (const auto& part : p) {
    if (part == "." || part == "..") return err("not a saved file: \"" + shown + "\"");
  }
  std::error_code ec;
  auto status = std::filesystem::symlink_status(p, ec);
  if (ec || status.type() != std::filesystem::file_type::regular)
    return err("not a saved file: \"" + shown + "\"");
  return {};
}

namespace {

std::string error_page_base() {
  return first_page_address(kErrorPage);
}

}  // namespace

std::string error_page_address(const LoadFailure& failure, const Language& lang) {
  const char* kind = failure.kind == LoadFailure::Kind::NotSecure ? "not-secure" : "unreachable";
  return error_page_base() + "?kind=" + kind +
         "&reason=" + percent_encoded(lang.tr(failure.reason)) +
         "&retry=" + percent_encoded(failure.url);
}

bool is_error_page_address(std::string_view url) {
  const std::string base = error_page_base();
  if (url.substr(0, base.size()) != base) return false;
  return url.size() == base.size() || url[base.size()] == '?' || url[base.size()] == '#';
}

std::string first_page_address(std::string_view first_page) {
  if (url_scheme(first_page)) return std::string(first_page);
  while (!first_page.empty() && first_page.front() == '/') first_page.remove_prefix(1);
  return std::string(kStartPageScheme) + "://app/" + std::string(first_page);
}

std::string top_frame_only_script(std::string_view source) {
  return "if (window.top === window) {\n" + std::string(source) + "\n}";
}

Status check_rgba(const RgbaImage& image) {
  if (image.width == 0 && image.height == 0 && image.rgba.empty()) return {};
  if (image.width <= 0 || image.height <= 0 || image.width > kMaxIconSide ||
      image.height > kMaxIconSide) {
    return err("icon size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
               " is out of range");
  }
  const std::size_t want = static_cast<std::size_t>(image.width) * image.height * 4;
  if (image.rgba.size() != want) {
    return err("icon has " + std::to_string(image.rgba.size()) + " bytes, expected " +
               std::to_string(want));
  }
  return {};
}

std::optional<Shortcut> shortcut_for_key(const KeyPress& key) {
  const KeyModifiers& m = key.modifiers;
  if (m.alt || m.super) return std::nullopt;
  if (!m.ctrl) {
    if (m.shift) return std::nullopt;
    if (key.function_key == 5) return Shortcut::Refresh;
    if (key.function_key == 11) return Shortcut::FullScreen;
    return std::nullopt;
  }
  if (key.function_key != 0) return std::nullopt;
  // "+" is a shifted character on many layouts (and "=" on some), so Shift may be held for them.
  if (key.character == U'+' || key.character == U'=') return Shortcut::ZoomIn;
  if (m.shift) return std::nullopt;
  switch (key.character) {
    case U'r':
      return Shortcut::Refresh;
    case U'w':
      return Shortcut::Close;
    case U'q':
      return Shortcut::Quit;
    case U'-':
      return Shortcut::ZoomOut;
    case U'0':
      return Shortcut::ZoomReset;
    default:
      return std::nullopt;
  }
}

bool last_window_asks_exit(std::size_t windows_left, bool exiting) {
  return windows_left == 0 && !exiting;
}

bool offer_exit_request(App& app, const RunEventFn& on_run_event, std::optional<int> code) {
  ExitRequest request;
  request.code = code;
  if (on_run_event) {
    RunEvent event;
    event.kind = RunEvent::Kind::ExitRequested;
    event.exit_request = &request;
    on_run_event(app, event);
  }
  return !request.prevented;
}

namespace {

bool taken(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string free_path_like(const std::string& path) {
  const std::filesystem::path whole = path_from_utf8(path);
  if (!taken(whole)) return path;
  const std::filesystem::path dir = whole.parent_path();
  const std::string name = utf8_of(whole.filename());
  // "archive.tar.gz" -> "archive.tar" + "gz"; a name whose only dot leads has no extension.
  std::string stem = name, ext;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  auto candidate = [&](const std::string& n) {
    return dir / path_from_utf8(stem + " (" + n + ")" + ext);
  };
  for (int n = 1; n <= 9999; ++n) {
    if (auto c = candidate(std::to_string(n)); !taken(c)) return utf8_of(c);
  }
  // Every name taken: a fresh unique name rather than one the engine would delete.
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return utf8_of(candidate(std::to_string(now.count())));
}

}  // namespace shell

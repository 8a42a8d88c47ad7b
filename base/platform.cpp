/*
 * Checks by text alone whether a program's path may be recorded for a start at login; the file
 * system is not asked, so symbolic links are not followed. Both checks bring the program and the
 * temporary folders to one normal form and refuse a program whose path begins with such a folder.
 * The normal form serves only the comparison: on success the caller gets the path in its own
 * spelling.
 */
#include "base/platform.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {
namespace {

std::string temporary_folder_refusal(const std::string& program, const std::string& folder) {
  std::string why = "program path: " + program;
  why += " lies in the temporary folder ";
  why += folder;
  why += "; start at login needs an installed program";
  return why;
}

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 letters stay whole whatever the C
// locale is.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A Windows path as text to compare: its root ("c:", or "\\server\share") and its folders,
// each after a '\', ASCII letters lowered, "." and ".." resolved, no trailing separator.
// `folders` tells whether anything follows the root; it is false, with no text, for a path
// that is not absolute.
struct WindowsPathKey {
  std::string text;
  bool folders = false;
};

// "C:/Temp/../Apps/" becomes "c:\apps" with folders true, while "C:\" gives "c:" with folders
// false. The parts are views into the path parameter, so it must not change once they are being
// collected.
WindowsPathKey windows_path_key(std::string path) {
  for (char& c : path) c = c == '/' ? '\\' : ascii_lower(c);
  // The longer prefix is tested first, because the shorter one matches it too and would leave
  // "unc\server" without a root.
  if (path.rfind("\\\\?\\unc\\", 0) == 0) {
    path = "\\\\" + path.substr(8);
  } else if (path.rfind("\\\\?\\", 0) == 0) {
    path.erase(0, 4);
  }
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  std::string root;
  if (rest.size() >= 3 && rest[0] >= 'a' && rest[0] <= 'z' && rest[1] == ':' && rest[2] == '\\') {
    root = {rest[0], ':'};
    rest.remove_prefix(3);
  } else if (rest.size() > 2 && rest.substr(0, 2) == "\\\\" && rest[2] != '\\') {
    rest.remove_prefix(2);
    const auto server_end = rest.find('\\');
    if (server_end == std::string_view::npos) return {};
    const auto share_end = rest.find('\\', server_end + 1);
    // With no separator after the share, share_end is npos; the length then reaches past the end
    // and substr takes the rest.
    const auto share = rest.substr(server_end + 1, share_end - server_end - 1);
    if (share.empty()) return {};
    root = "\\\\" + std::string(rest.substr(0, share_end));
    rest = share_end == std::string_view::npos ? std::string_view() : rest.substr(share_end + 1);
  } else {
    return {};
  }
  while (!rest.empty()) {
    const auto end = rest.find('\\');
    const auto part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root ".." has nothing to remove and is dropped: "c:\..\x" gives "c:\x".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  WindowsPathKey key{std::move(root), !parts.empty()};
  for (const auto part : parts) {
    key.text += '\\';
    key.text += part;
  }
  return key;
}

}  // namespace

std::string program_path_from_link(std::string link_text) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (link_text.size() > kDeleted.size() &&
      link_text.compare(link_text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    link_text.resize(link_text.size() - kDeleted.size());
  return link_text;
}

Result<std::string> autostart_program_path(std::string link_text,
                                           const std::vector<std::string>& temporary_folders) {
  const std::string program = program_path_from_link(std::move(link_text));
  if (program.empty() || program.front() != '/')
    return err("program path: not an absolute path: " + program);
  // Compared as text with '/' on every system (a Windows build would otherwise turn it into '\\').
  const std::string normal = std::filesystem::path(program).lexically_normal().generic_string();
  for (const auto& folder : temporary_folders) {
    if (folder.empty() || folder.front() != '/') continue;
    // Normalising keeps a trailing '/', which would double the one added for the comparison, so
    // "/tmp/" is cut to "/tmp".
    std::string base = std::filesystem::path(folder).lexically_normal().generic_string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base == "/") continue;
    // The added '/' keeps "/tmpfiles/x" from counting as inside "/tmp".
    if (normal.rfind(base + "/", 0) == 0) return err(temporary_folder_refusal(program, folder));
  }
  return program;
}

Result<std::string> windows_autostart_program_path(
    const std::string& program, const std::vector<std::string>& temporary_folders) {
  const WindowsPathKey key = windows_path_key(program);
  // This also refuses a bare drive or share, which names no program.
  if (!key.folders) return err("program path: not an absolute path: " + program);
  for (const auto& folder : temporary_folders) {
    const WindowsPathKey base = windows_path_key(folder);
    // A drive or share itself is no temporary folder to refuse (it holds every program).
    if (!base.folders) continue;
    if (key.text.rfind(base.text + "\\", 0) == 0)
      return err(temporary_folder_refusal(program, folder));
  }
  return program;
}

// Names the build's target, not the machine: an i686 build reports "i686" on a 64-bit processor
// too.
std::string_view cpu_architecture() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

}  // namespace shell

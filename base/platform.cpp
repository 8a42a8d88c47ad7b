#include "base/platform.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace shell {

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
    std::string base = std::filesystem::path(folder).lexically_normal().generic_string();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base == "/") continue;
    if (normal.rfind(base + "/", 0) == 0) {
      std::string why = "program path: " + program;
      why += " lies in the temporary folder ";
      why += folder;
      why += "; start at login needs an installed program";
      return err(std::move(why));
    }
  }
  return program;
}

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

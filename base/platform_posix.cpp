// The platform calls of the core on Linux (and other POSIX systems).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "base/i18n.h"
#include "base/platform.h"

namespace shell {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string utf8_of(const std::filesystem::path& path) {
  return path.native();
}

// Works from the outermost folder inwards: for "/a/b/c" it tries "/", "/a" and "/a/b" with 0755,
// then the whole path with 0700. An empty name succeeds and makes nothing.
Status make_private_folders(const std::string& folder) {
  if (folder.empty()) return {};
  const std::filesystem::path target(folder);
  std::filesystem::path partial;
  for (const auto& part : target) {
    partial /= part;
    const mode_t mode = partial == target ? 0700 : 0755;
    // A name that exists is no failure yet, even if it is a plain file; the stat below tells the
    // two apart for the target.
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return err(std::strerror(errno));
  }
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return err(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return err(std::strerror(ENOTDIR));
  // The mode given to mkdir does nothing for a folder that already exists, so the extra bits are
  // taken away here.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
    ::chmod(target.c_str(), st.st_mode & 0700);
  return {};
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::string(home) : std::string();
}

void attach_parent_console() {}

std::string running_program_path() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return {};
  // readlink writes no closing NUL; its count alone tells where the path ends.
  buf.resize(static_cast<std::size_t>(n));
  return program_path_from_link(buf);
}

// The views point into the environment itself; posix_preferred_languages copies what it keeps, so
// the result does not depend on them.
std::vector<std::string> preferred_languages() {
  auto value = [](const char* name) -> std::optional<std::string_view> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string_view(v);
  };
  return posix_preferred_languages(value("LANGUAGE"), value("LC_ALL"), value("LC_MESSAGES"),
                                   value("LANG"));
}

std::string_view path_separators() {
  return "/";
}

std::string_view system_name() {
#if defined(__linux__)
  return "linux";
#else
#error "builds are made for Linux and Windows only"
#endif
}

}  // namespace shell

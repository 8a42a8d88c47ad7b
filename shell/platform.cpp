/*
 * Gives the platform calls two bodies, a Windows one and a POSIX one chosen by _WIN32, then a few
 * helpers compiled into both builds. On Windows, paths and language names cross between UTF-8 and
 * UTF-16 through the replacing converters below, while folder creation and the home folder use the
 * strict ones of shell::win, which refuse malformed text. On POSIX the bytes pass through
 * unchanged. The Linux link text of the running program goes through program_path_from_link, and
 * autostart_program_path makes the same cut before it judges the path. No state is kept between
 * calls.
 */
#include "shell/platform.h"

#include "shell/i18n.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shell/file.h"
#include "shell/platform_windows.h"
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#endif

namespace shell {

#ifdef _WIN32

namespace {

// UTF-8 to UTF-16 with invalid bytes replaced (MultiByteToWideChar without
// MB_ERR_INVALID_CHARS), and back with lone surrogates replaced.
std::wstring wide_replacing(std::string_view utf8) {
  // The conversion call treats a length of zero as an error, so empty text is answered before it.
  if (utf8.empty()) return {};
  const int in = static_cast<int>(utf8.size());
  // Without an output buffer the call only counts the UTF-16 units needed. As the input length is
  // given, no closing NUL is counted: "é" is 2 bytes in and 1 unit out.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
  return out;
}

std::string utf8_replacing(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int in = static_cast<int>(wide.size());
  // For CP_UTF8 the last two arguments (default character and its flag) must be null, or the call
  // fails.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(wide_replacing(utf8));
}

std::string utf8_of(const std::filesystem::path& path) {
  return utf8_replacing(path.native());
}

Status make_private_folders(const std::string& folder) {
  auto wide = win::to_wide_path(folder);
  if (!wide) return err(folder + ": " + wide.error());
  while (!wide->empty() && wide->back() == L'\\') wide->pop_back();
  // Empty text, or separators alone, leaves nothing to make and counts as success.
  if (wide->empty()) return {};
  // An existing folder is left as it is (its access list too).
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    return err(folder + ": not a folder");
  }
  // The missing parents, outermost first (a drive's root is never made).
  std::vector<std::wstring> missing;
  std::wstring parent = *wide;
  // Walks upwards until a parent exists or only a drive such as "C:" is left. For C:\Users\a\b\c
  // with C:\Users present it collects C:\Users\a\b, then C:\Users\a; the loop below goes through
  // them backwards, because a folder can only be made inside an existing one.
  for (auto cut = parent.find_last_of(L'\\'); cut != std::wstring::npos && cut > 0;
       cut = parent.find_last_of(L'\\')) {
    parent.resize(cut);
    if (parent.size() <= 2 || ::GetFileAttributesW(parent.c_str()) != INVALID_FILE_ATTRIBUTES)
      break;
    missing.push_back(parent);
  }
  // make_folder does each step: a parent with the usual access (what its own parent passes on),
  // the folder itself with the private access list.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto utf8 = win::to_utf8(*it);
    if (!utf8) return err(folder + ": " + utf8.error());
    // The first failure ends the call; parents made before it stay.
    if (Status s = make_folder(*utf8, 0755); !s) return s;
  }
  auto utf8 = win::to_utf8(*wide);
  if (!utf8) return err(folder + ": " + utf8.error());
  return make_folder(*utf8, 0700);
}

std::string home_folder() {
  // The wide environment: the narrow one is in the ANSI code page.
  const wchar_t* home = ::_wgetenv(L"USERPROFILE");
  if (home == nullptr) return {};
  auto utf8 = win::to_utf8(home);
  // A value that is not valid UTF-16 gives the same empty answer as an unset variable.
  return utf8 ? *utf8 : std::string();
}

std::string running_program_path() {
  auto path = win::program_path();
  return path ? *path : std::string();
}

std::vector<std::string> preferred_languages() {
  // The user's interface languages, most wanted first ("de-DE", "zh-Hant-TW"), as a list of
  // texts each ended by a NUL, the list by another.
  ULONG count = 0;
  ULONG size = 0;
  std::vector<std::string> out;
  // With a null buffer the call only reports the size of the list, in wide characters with its
  // NULs.
  if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 0) {
    std::wstring buffer(size, L'\0');
    if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) {
      std::wstring_view rest(buffer.data(), size);
      // An empty entry is the list's closing NUL: "de-DE\0en-US\0\0" gives two names and stops at
      // the last NUL.
      while (!rest.empty() && rest.front() != L'\0') {
        const std::size_t end = rest.find(L'\0');
        out.push_back(utf8_replacing(rest.substr(0, end)));
        // Without this exit, end + 1 would wrap round to 0 and the loop would never advance.
        if (end == std::wstring_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    }
  }
  // When the list gave nothing, the single default interface language stands in, turned from its
  // numeric identifier into a name of the same form.
  if (out.empty()) {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                           LOCALE_NAME_MAX_LENGTH, 0) > 0)
      out.push_back(utf8_replacing(name));
  }
  return out;
}

void attach_parent_console() {
  auto leads_nowhere = [](DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) == FILE_TYPE_UNKNOWN;
  };
  // Each stream is judged by itself: with output sent to a file and error leading nowhere, only
  // stderr is reopened and the file keeps its output.
  const bool out = leads_nowhere(STD_OUTPUT_HANDLE), error = leads_nowhere(STD_ERROR_HANDLE);
  if (!out && !error) return;
  // Fails when the parent has no console or this process already has one; the streams then stay as
  // they were.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // Attaching does not rebind the C streams, so they are reopened on CONOUT$, the name of the
  // attached console's output.
  if (out) (void)std::freopen("CONOUT$", "w", stdout);
  if (error) (void)std::freopen("CONOUT$", "w", stderr);
}

#else

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string utf8_of(const std::filesystem::path& path) {
  return path.native();
}

Status make_private_folders(const std::string& folder) {
  if (folder.empty()) return {};
  const std::filesystem::path target(folder);
  std::filesystem::path partial;
  // Makes every prefix in turn: for /a/b/c these are "/", "/a" and "/a/b" with 0755, then the
  // whole path with 0700. The process's umask may take further bits away.
  for (const auto& part : target) {
    partial /= part;
    const mode_t mode = partial == target ? 0700 : 0755;
    // EEXIST is expected for the prefixes already there, starting with "/". It does not tell a
    // folder from a file, so the target is examined after the loop.
    if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return err(std::strerror(errno));
  }
  struct stat st;
  // stat follows symbolic links, so a link to a folder is accepted as the folder.
  if (::stat(target.c_str(), &st) != 0) return err(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return err(std::strerror(ENOTDIR));
  // Only the owner's bits are kept: 0755 becomes 0700 and 0550 becomes 0500. A folder of another
  // user is left as it is and still counts as success.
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
  // readlink writes no closing NUL; its return value is the only measure of the text's length.
  buf.resize(static_cast<std::size_t>(n));
  return program_path_from_link(buf);
}

std::vector<std::string> preferred_languages() {
  // Keeps an unset variable (nullopt) apart from one set to empty text. The views point into the
  // environment itself, so it must not be changed until the call below has returned.
  auto value = [](const char* name) -> std::optional<std::string_view> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string_view(v);
  };
  return posix_preferred_languages(value("LANGUAGE"), value("LC_ALL"), value("LC_MESSAGES"),
                                   value("LANG"));
}

#endif  // _WIN32

std::string program_path_from_link(std::string link_text) {
  constexpr std::string_view kDeleted = " (deleted)";
  // Cuts only when a name remains: "/usr/bin/x (deleted)" has 20 characters and is cut to 10,
  // while text that is nothing but the suffix stays whole.
  if (link_text.size() > kDeleted.size() &&
      link_text.compare(link_text.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    link_text.resize(link_text.size() - kDeleted.size());
  return link_text;
}

// Accepts an absolute program path that lies in none of `temporary_folders`, and returns it with
// the link suffix cut but otherwise as given; the normalised form serves the comparison alone.
// Normalising works on the text, so "/opt/../tmp/x" is found in /tmp, but symbolic links are not
// followed.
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
    // "/" would contain every absolute path and refuse them all.
    if (base == "/") continue;
    // The added "/" keeps the match to whole names: /tmp covers /tmp/x but not /tmpfiles/x.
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

std::string_view system_name() {
#if defined(_WIN32)
  return "windows";
#elif defined(__linux__)
  return "linux";
#else
#error "builds are made for Linux and Windows only"
#endif
}

// Fixed when the program is built: an i686 build says "i686" on a 64-bit processor too.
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

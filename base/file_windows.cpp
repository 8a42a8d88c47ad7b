// The Windows form of the file writer (shell/file.h). The POSIX form is shell/file.cpp; both
// keep the same promises and failure texts.
//
// Modes: Windows files have access lists rather than modes. A mode that gives the group and
// others nothing (0600, 0700) makes the file private to the user (PrivateSecurity); any other
// mode leaves the file with what its folder passes on (inside the user's profile: the user,
// the system account and administrators).
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <array>
#include <filesystem>

#include "base/file.h"
#include "base/platform_windows.h"

namespace shell {
namespace {

using win::Handle;

// How many taken temporary names a save skips before it gives up.
constexpr unsigned kTempNameAttempts = 1000;

std::string last_error() {
  return win::error_text(::GetLastError());
}

bool is_private_mode(unsigned mode) {
  return (mode & 077) == 0;
}

// Opens a file that must not exist yet. CREATE_NEW fails on any existing name, a link
// included, so nothing is ever written through a name someone else made.
// `code` receives the system's error code of a failure.
Result<Handle> open_new(const std::wstring& path, unsigned mode, DWORD& code) {
  code = ERROR_SUCCESS;
  std::shared_ptr<win::PrivateSecurity> security;
  if (is_private_mode(mode)) {
    auto made = win::PrivateSecurity::current_user();
    if (!made) return error_of(made);
    security = *made;
  }
  Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, 0,
                         security ? security->attributes() : nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) {
    code = ::GetLastError();
    return err(win::error_text(code));
  }
  return h;
}

Status write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr)) return err(last_error());
    bytes.remove_prefix(written);
  }
  return {};
}

// Writes, flushes to disk and closes.
Status fill_and_close(Handle& h, std::string_view bytes) {
  if (Status s = write_all(h.get(), bytes); !s) return s;
  if (!::FlushFileBuffers(h.get())) return err(last_error());
  return h.close_now();
}

}  // namespace

Status replace_file(const std::string& path, std::string_view bytes, unsigned mode,
                    std::string_view temp_prefix) {
  auto target = win::to_wide_path(path);
  if (!target) return err("write tmp: " + target.error());
  auto prefix = win::to_wide(temp_prefix);
  if (!prefix) return err("write tmp: " + prefix.error());
  const std::filesystem::path target_path(*target);
  const std::filesystem::path folder = target_path.parent_path();
  const std::wstring stem =
      (temp_prefix.empty() ? target_path.filename().wstring() + L".tmp." : *prefix) +
      std::to_wstring(::GetCurrentProcessId()) + L".";

  // Several savers of one process may run at once: each takes the first name no one holds.
  std::wstring tmp;
  Result<Handle> file = err("no temporary name was tried");
  for (unsigned n = 1;; ++n) {
    tmp = (folder / (stem + std::to_wstring(n))).wstring();
    DWORD code = ERROR_SUCCESS;
    file = open_new(tmp, mode, code);
    if (file) break;
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || n == kTempNameAttempts)
      return err("write tmp: " + file.error());
  }
  if (Status s = fill_and_close(*file, bytes); !s) {
    ::DeleteFileW(tmp.c_str());
    return err("write tmp: " + s.error());
  }
  // Write-through: the call returns once the new name is on disk.
  if (!::MoveFileExW(tmp.c_str(), target->c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string reason = last_error();
    ::DeleteFileW(tmp.c_str());
    return err("rename: " + reason);
  }
  return {};
}

Status create_new_file(const std::string& path, std::string_view bytes, unsigned mode) {
  auto wide = win::to_wide_path(path);
  if (!wide) return err(path + ": " + wide.error());
  DWORD code = ERROR_SUCCESS;
  auto file = open_new(*wide, mode, code);
  if (!file) return err(path + ": " + file.error());
  if (Status s = fill_and_close(*file, bytes); !s) {
    ::DeleteFileW(wide->c_str());  // made by this call, so no one else's file
    return err(path + ": " + s.error());
  }
  return {};
}

Status make_folder(const std::string& path, unsigned mode) {
  auto wide = win::to_wide_path(path);
  if (!wide) return err(path + ": " + wide.error());
  std::shared_ptr<win::PrivateSecurity> security;
  if (is_private_mode(mode)) {
    auto made = win::PrivateSecurity::current_user();
    if (!made) return error_of(made);
    security = *made;
  }
  if (!::CreateDirectoryW(wide->c_str(), security ? security->attributes() : nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS)
    return err(path + ": " + last_error());
  // A junction or a symbolic link to a folder has the folder bit too.
  const DWORD attributes = ::GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return err(path + ": " + last_error());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return err(path + ": not a folder");
  return {};
}

Result<std::string> create_private_folder(const std::string& parent, const std::string& prefix) {
  std::string base = parent.empty() ? win::temp_folder() : parent;
  if (base.empty()) return err("the temporary folder is not known");
  if (base.back() != '/' && base.back() != '\\') base += '\\';
  auto security = win::PrivateSecurity::current_user();
  if (!security) return error_of(security);
  for (unsigned attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::array<unsigned char, 8> random{};
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random.data(), random.size(),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return err("no random numbers for a folder name");
    std::string name = base + prefix;
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char b : random) {
      name += kHex[b >> 4];
      name += kHex[b & 15];
    }
    auto wide = win::to_wide_path(name);
    if (!wide) return err(name + ": " + wide.error());
    if (::CreateDirectoryW(wide->c_str(), (*security)->attributes())) return name;
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS) return err(win::error_text(code));
  }
  return err("no free folder name");
}

Result<std::string> read_file(const std::string& path, const ReadOptions& options) {
  auto wide = win::to_wide_path(path);
  if (!wide) return error_of(wide);
  // Others may read, replace or delete the file meanwhile: a save elsewhere never fails
  // because this read holds the file open.
  Handle h(::CreateFileW(wide->c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return err(last_error());
  // A pipe or a device opened under the name would block or never end: only disk files.
  if (options.regular_only && ::GetFileType(h.get()) != FILE_TYPE_DISK)
    return err(ErrorKind::NotRegularFile, std::string(kNotRegularFile));
  if (options.max_size != 0) {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(h.get(), &size) &&
        static_cast<std::uint64_t>(size.QuadPart) > options.max_size) {
      return err(ErrorKind::FileTooLarge, std::string(kFileTooLarge));
    }
  }
  std::string out;
  std::array<char, 65536> buf;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr))
      return err(last_error());
    if (n == 0) break;
    out.append(buf.data(), n);
    if (options.max_size != 0 && out.size() > options.max_size)
      return err(ErrorKind::FileTooLarge, std::string(kFileTooLarge));
  }
  return out;
}

std::size_t remove_stale_temp_files(const std::string& folder, std::string_view prefix) {
  const std::string own = std::to_string(::GetCurrentProcessId());
  std::size_t removed = 0;
  auto wide_folder = win::to_wide_path(folder);
  if (!wide_folder) return 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(std::filesystem::path(*wide_folder), ec), end;
       !ec && it != end; it.increment(ec)) {
    auto utf8_name = win::to_utf8(it->path().filename().wstring());
    if (!utf8_name) continue;
    const std::string& name = *utf8_name;
    if (!is_stale_temp_name(name, prefix, own)) continue;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    std::error_code rm_ec;
    if (std::filesystem::remove(it->path(), rm_ec) && !rm_ec) ++removed;
  }
  return removed;
}

}  // namespace shell

#include "base/platform_windows.h"

#include "base/file.h"
#include "base/platform.h"

#include <knownfolders.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace shell::win {
namespace {

// A string the system allocated with LocalAlloc, freed when it goes out of scope.
struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};
// A string the system allocated with CoTaskMemAlloc.
struct TaskMemFreer {
  void operator()(void* p) const { ::CoTaskMemFree(p); }
};

Result<std::string> known_folder(REFKNOWNFOLDERID id, const char* what) {
  PWSTR raw = nullptr;
  // KF_FLAG_CREATE: a profile may not have the folder yet (a fresh account, a Downloads the
  // user deleted); the system makes it with the profile's own access list.
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw);
  std::unique_ptr<wchar_t, TaskMemFreer> owned(raw);
  if (FAILED(hr) || !raw) return err(std::string("the ") + what + " folder is not known");
  return to_utf8(raw);
}

}  // namespace

namespace {

// One conversion each way; `strict` refuses invalid input instead of replacing it.
std::optional<std::wstring> widen(std::string_view utf8, bool strict) {
  if (utf8.empty()) return std::wstring();
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int in = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), in, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), in, out.data(), n);
  return out;
}

std::optional<std::string> narrow(std::wstring_view wide, bool strict) {
  if (wide.empty()) return std::string();
  const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  const int in = static_cast<int>(wide.size());
  const int n =
      ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), in, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

Result<std::wstring> to_wide(std::string_view utf8) {
  auto out = widen(utf8, true);
  if (!out) return err("not valid UTF-8");
  return std::move(*out);
}

Result<std::string> to_utf8(std::wstring_view wide) {
  auto out = narrow(wide, true);
  if (!out) return err("not valid UTF-16");
  return std::move(*out);
}

std::wstring to_wide_replacing(std::string_view utf8) {
  return widen(utf8, false).value_or(std::wstring());
}

std::string to_utf8_replacing(std::wstring_view wide) {
  return narrow(wide, false).value_or(std::string());
}

Result<std::wstring> to_wide_path(std::string_view utf8_path) {
  auto wide = to_wide(utf8_path);
  if (!wide) return wide;
  for (wchar_t& c : *wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

std::string error_text(DWORD code) {
  wchar_t* raw = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::unique_ptr<wchar_t, LocalFreer> owned(raw);
  std::wstring_view text = n > 0 && raw ? std::wstring_view(raw, n) : std::wstring_view();
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.remove_suffix(1);
  auto utf8 = to_utf8(text);
  if (!utf8 || utf8->empty()) return "system error " + std::to_string(code);
  return *utf8;
}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

HANDLE Handle::release() {
  return std::exchange(h_, INVALID_HANDLE_VALUE);
}

void Handle::reset(HANDLE h) {
  if (valid()) ::CloseHandle(h_);
  h_ = h;
}

Status Handle::close_now() {
  if (!valid()) return {};
  if (!::CloseHandle(release())) return err(error_text(::GetLastError()));
  return {};
}

Result<std::string> current_user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
    return err(error_text(::GetLastError()));
  Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return err(error_text(::GetLastError()));
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size))
    return err(error_text(::GetLastError()));
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return err(error_text(::GetLastError()));
  std::unique_ptr<wchar_t, LocalFreer> owned(text);
  return to_utf8(text);
}

Result<std::shared_ptr<PrivateSecurity>> PrivateSecurity::current_user() {
  auto sid = current_user_sid();
  if (!sid) return error_of(sid);
  // P: protected (the parent's entries are not inherited); OICI: folders pass the entry on to
  // everything made inside them; FA: full access; SY: the system account.
  auto sddl = to_wide("D:P(A;OICI;FA;;;" + *sid + ")(A;OICI;FA;;;SY)");
  if (!sddl) return error_of(sddl);
  auto out = std::make_shared<PrivateSecurity>(Key{});
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                              &out->descriptor_, nullptr))
    return err(error_text(::GetLastError()));
  out->attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
  out->attributes_.lpSecurityDescriptor = out->descriptor_;
  out->attributes_.bInheritHandle = FALSE;
  return out;
}

PrivateSecurity::~PrivateSecurity() {
  if (descriptor_) ::LocalFree(descriptor_);
}

Result<std::string> roaming_app_data_folder() {
  return known_folder(FOLDERID_RoamingAppData, "application data");
}

Result<std::string> local_app_data_folder() {
  return known_folder(FOLDERID_LocalAppData, "local application data");
}

Result<std::string> downloads_folder() {
  return known_folder(FOLDERID_Downloads, "Downloads");
}

std::string temp_folder() {
  wchar_t buf[MAX_PATH + 1] = {};
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  std::wstring_view path(buf, n > 0 && n <= MAX_PATH ? n : 0);
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.remove_suffix(1);
  auto utf8 = to_utf8(path);
  return utf8 ? *utf8 : std::string();
}

Result<std::string> program_path() {
  // Long paths can exceed MAX_PATH: the buffer grows until the whole path fits.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::wstring buf(size, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), size);
    if (n == 0) return err(error_text(::GetLastError()));
    if (n < size) return to_utf8(std::wstring_view(buf.data(), n));
    if (size >= 32768) return err("the program path is too long");
  }
}

Status start_program(const std::string& program, const std::vector<std::string>& args) {
  auto app = to_wide_path(program);
  if (!app) return err(program + ": " + app.error());
  std::wstring parameters;
  for (const auto& a : args) {
    auto wide = to_wide(a);
    if (!wide) return err(program + ": " + wide.error());
    if (!parameters.empty()) parameters += L" ";
    parameters += *wide;
  }
  // The shell may hand the start to an extension it reaches through COM.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Started before the call returns, with no message box of the shell's on a failure; the
  // process handle is taken only to be closed.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = app->c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool started = ::ShellExecuteExW(&info) != FALSE;
  const DWORD error = started ? 0 : ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!started) return err(program + ": " + error_text(error));
  Handle process(info.hProcess);
  return {};
}

}  // namespace shell::win

namespace shell {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(win::to_wide_replacing(utf8));
}

std::string utf8_of(const std::filesystem::path& path) {
  return win::to_utf8_replacing(path.native());
}

Status make_private_folders(const std::string& folder) {
  auto wide = win::to_wide_path(folder);
  if (!wide) return err(folder + ": " + wide.error());
  while (!wide->empty() && wide->back() == L'\\') wide->pop_back();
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
  if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 0) {
    std::wstring buffer(size, L'\0');
    if (::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) {
      std::wstring_view rest(buffer.data(), size);
      while (!rest.empty() && rest.front() != L'\0') {
        const std::size_t end = rest.find(L'\0');
        out.push_back(win::to_utf8_replacing(rest.substr(0, end)));
        if (end == std::wstring_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    }
  }
  if (out.empty()) {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                           LOCALE_NAME_MAX_LENGTH, 0) > 0)
      out.push_back(win::to_utf8_replacing(name));
  }
  return out;
}

void attach_parent_console() {
  auto leads_nowhere = [](DWORD which) {
    HANDLE h = ::GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) == FILE_TYPE_UNKNOWN;
  };
  const bool out = leads_nowhere(STD_OUTPUT_HANDLE), error = leads_nowhere(STD_ERROR_HANDLE);
  if (!out && !error) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (out) (void)std::freopen("CONOUT$", "w", stdout);
  if (error) (void)std::freopen("CONOUT$", "w", stderr);
}

std::string_view path_separators() {
  return "/\\";
}

std::string_view system_name() {
  return "windows";
}

}  // namespace shell

/*
 * Wraps wide Windows calls so that callers see UTF-8 text, with failures as error values or, for
 * temp_folder, empty text. What the system returns as UTF-16 leaves through to_utf8, and text for
 * the system enters through to_wide; both refuse malformed input. Memory and handles the system
 * hands out go straight to an owning object, so early returns release them too. PrivateSecurity
 * takes the SID from current_user_sid, writes it into an access list and keeps the resulting
 * descriptor for as long as it lives.
 */
#include "shell/platform_windows.h"

#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <utility>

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

// `what` names the folder in the failure text only.
Result<std::string> known_folder(REFKNOWNFOLDERID id, const char* what) {
  PWSTR raw = nullptr;
  // KF_FLAG_CREATE: a profile may not have the folder yet (a fresh account, a Downloads the
  // user deleted); the system makes it with the profile's own access list.
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw);
  // Owned before the result is checked, because the call's contract asks for the pointer to be
  // freed on failure as well; a null pointer is simply skipped.
  std::unique_ptr<wchar_t, TaskMemFreer> owned(raw);
  if (FAILED(hr) || !raw) return err(std::string("the ") + what + " folder is not known");
  return to_utf8(raw);
}

}  // namespace

Result<std::wstring> to_wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int in = static_cast<int>(utf8.size());
  // The strict flag makes this counting call return 0 for malformed input, so the second call only
  // sees text that has already passed.
  const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
  if (n <= 0) return err("not valid UTF-8");
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, out.data(), n);
  return out;
}

Result<std::string> to_utf8(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int in = static_cast<int>(wide.size());
  // A lone surrogate such as D800 makes the count 0 and is refused here.
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), in, nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return err("not valid UTF-16");
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), in, out.data(), n, nullptr,
                        nullptr);
  return out;
}

Result<std::wstring> to_wide_path(std::string_view utf8_path) {
  auto wide = to_wide(utf8_path);
  if (!wide) return wide;
  // Unit by unit is enough: "/" is never half of a surrogate pair in UTF-16.
  for (wchar_t& c : *wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

std::string error_text(DWORD code) {
  wchar_t* raw = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast of &raw. IGNORE_INSERTS leaves placeholders like %1 alone, as no
  // values are passed for them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  std::unique_ptr<wchar_t, LocalFreer> owned(raw);
  std::wstring_view text = n > 0 && raw ? std::wstring_view(raw, n) : std::wstring_view();
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.remove_suffix(1);
  auto utf8 = to_utf8(text);
  // A code the system has no text for still gives a usable message: 99999 becomes "system error
  // 99999".
  if (!utf8 || utf8->empty()) return "system error " + std::to_string(code);
  return *utf8;
}

Handle& Handle::operator=(Handle&& other) noexcept {
  // The source gives up its handle before this object takes it, so one object alone will close it;
  // reset closes the handle held here before.
  if (this != &other) reset(other.release());
  return *this;
}

// The caller becomes responsible for closing the returned handle; this object is left holding
// nothing.
HANDLE Handle::release() {
  return std::exchange(h_, INVALID_HANDLE_VALUE);
}

// Closes the old handle and takes over `h`, which must not be the one already held: that would be
// closed and then kept.
void Handle::reset(HANDLE h) {
  if (valid()) ::CloseHandle(h_);
  h_ = h;
}

Status Handle::close_now() {
  if (!valid()) return {};
  // release comes first, so the destructor does not close the handle again, even when this close
  // fails.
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
  // The sizing call above is expected to fail for want of a buffer, so the size it reports is
  // judged instead of its return value.
  if (size == 0) return err(error_text(::GetLastError()));
  std::vector<unsigned char> buf(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size))
    return err(error_text(::GetLastError()));
  // The SID lies inside `buf` behind the structure, and User.Sid points to it; `buf` must live
  // until the SID has been turned into text.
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
  // The system allocates the descriptor with LocalAlloc, and the destructor frees it. On failure
  // `out` is destroyed with the pointer still null.
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1,
                                                              &out->descriptor_, nullptr))
    return err(error_text(::GetLastError()));
  out->attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
  // The attributes only point to the descriptor, so the object must outlive every call that is
  // given attributes().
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
  // On success n excludes the closing NUL; when the buffer is too small it is the size needed,
  // which is above MAX_PATH and gives an empty result. The loop below stops at 3 characters so
  // that "C:\" keeps its separator, while "C:\Temp\" becomes "C:\Temp".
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
    // A path that does not fit is cut and n equals size, so only a smaller n proves the path
    // whole.
    if (n < size) return to_utf8(std::wstring_view(buf.data(), n));
    // Checked after the attempt: sizes run 260, 520, 1040 and so on to 33280, which is still tried
    // before giving up.
    if (size >= 32768) return err("the program path is too long");
  }
}

Status start_program(const std::string& program, const std::vector<std::string>& args) {
  auto app = to_wide_path(program);
  if (!app) return err(program + ": " + app.error());
  // A Windows path cannot hold a double quote, so quoting the path whole is always exact.
  std::wstring command = L"\"" + *app + L"\"";
  for (const auto& a : args) {
    auto wide = to_wide(a);
    if (!wide) return err(program + ": " + wide.error());
    // Arguments are added unquoted, so one containing blanks must arrive already quoted or the new
    // program will see it as several.
    command += L" " + *wide;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets a private copy.
  std::vector<wchar_t> mutable_line(command.begin(), command.end());
  // The copied range leaves out the string's own NUL, which the call needs to find the end.
  mutable_line.push_back(L'\0');
  // FALSE passes no inheritable handles on; the null environment and folder give the new program
  // those of this process.
  if (!::CreateProcessW(app->c_str(), mutable_line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info))
    return err(program + ": " + error_text(::GetLastError()));
  // Closing these handles does not end the new program; it only gives up this process's hold on
  // it.
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  return {};
}

}  // namespace shell::win

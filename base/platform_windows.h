// The Windows forms of the platform calls the core makes outside the App interface: text at
// the system boundary (UTF-8 inside, UTF-16 for every wide Windows call), private files and
// folders, the known folders, starting programs. Included by the Windows sources only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace shell::win {

// UTF-8 to UTF-16 and back. Invalid input is refused rather than replaced, so a path never
// silently names another file.
Result<std::wstring> to_wide(std::string_view utf8);
Result<std::string> to_utf8(std::wstring_view wide);
// The same with invalid input replaced (U+FFFD), for text that is shown or passed on but never
// names a file of its own: an environment value, a language name, a path the system handed us.
std::wstring to_wide_replacing(std::string_view utf8);
std::string to_utf8_replacing(std::wstring_view wide);

// A path for the wide file calls: UTF-16 with the core's "/" separators turned into "\".
Result<std::wstring> to_wide_path(std::string_view utf8_path);

// The system's text for an error code (GetLastError), without the trailing line break.
std::string error_text(DWORD code);

// A kernel handle closed when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release();
  void reset(HANDLE h = INVALID_HANDLE_VALUE);
  // Closes now and answers whether the close itself succeeded.
  Status close_now();

 private:
  HANDLE h_;
};

// Security attributes that make a new file or folder private: a protected access list (nothing
// inherited from the parent) granting full access to the current user and to the system
// account alone; files made inside a private folder inherit the same list.
class PrivateSecurity {
 public:
  static Result<std::shared_ptr<PrivateSecurity>> current_user();
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
  ~PrivateSecurity();
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  // Only current_user makes one (the key is private); public so std::make_shared can call it.
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit PrivateSecurity(Key) {}

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

// The SID of the user this process runs as, in its "S-1-5-…" text form.
Result<std::string> current_user_sid();

// The known folders the application uses: the user's roaming application data
// (FOLDERID_RoamingAppData), which App::app_data_dir joins with the application identifier and
// where settings.json, cookies.json and the web view's data already live for installed copies;
// local application data (FOLDERID_LocalAppData), for what must not roam; and the user's
// Downloads (FOLDERID_Downloads).
Result<std::string> roaming_app_data_folder();
Result<std::string> local_app_data_folder();
Result<std::string> downloads_folder();
// The temporary folder of the user (GetTempPathW), without a trailing separator.
std::string temp_folder();

// The full path of the running program (GetModuleFileNameW).
Result<std::string> program_path();

// Starts `program` with `args` (each already in its final command-line form) and does not wait:
// through the shell's "open" verb (ShellExecuteExW), so a program whose manifest asks for
// elevation (an installer) is started after the system's prompt where CreateProcessW would
// refuse it. The program is named by its full path, so no search path is ever consulted; the
// command line it receives is the quoted program path followed by the arguments joined with
// single blanks.
Status start_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace shell::win

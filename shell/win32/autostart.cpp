// Start at login on Windows: a value of the user's Run key, named by the product, holding the
// quoted program path alone (the stored startMinimised decides how a login start shows, as on
// every system).
#include "base/platform.h"
#include "shell/win32/internal.h"

namespace shell::win32 {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryAutostart final : public Autostart {
 public:
  explicit RegistryAutostart(Win32App& app) : Autostart(app), app_(app) {}

 private:
  // Enabling, disabling and the query all take the value's name from here, so they address the
  // same entry. An empty product name falls back to the identifier.
  std::wstring value_name() const {
    const auto& c = app_.config();
    return wide(c.product_name.empty() ? c.identifier : c.product_name);
  }

  // The folders a program may have been unpacked or built into and run from: the user's
  // temporary folder (GetTempPathW) and what %TEMP% and %TMP% name, each also under its long
  // name (GetTempPathW may give a short 8.3 form of a user's folder).
  static std::vector<std::string> temporary_folders() {
    std::vector<std::string> folders = {win::temp_folder()};
    for (const wchar_t* name : {L"TEMP", L"TMP"}) {
      std::wstring value(32768, L'\0');
      const DWORD n =
          ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
      if (n == 0 || n >= value.size()) continue;
      if (auto utf8 = win::to_utf8(std::wstring_view(value.data(), n))) folders.push_back(*utf8);
    }
    const std::size_t given = folders.size();
    for (std::size_t i = 0; i < given; ++i) {
      auto wide = win::to_wide_path(folders[i]);
      if (!wide || wide->empty()) continue;
      std::wstring long_name(32768, L'\0');
      const DWORD n =
          ::GetLongPathNameW(wide->c_str(), long_name.data(), static_cast<DWORD>(long_name.size()));
      if (n == 0 || n >= long_name.size()) continue;
      if (auto utf8 = win::to_utf8(std::wstring_view(long_name.data(), n)))
        folders.push_back(*utf8);
    }
    return folders;
  }

  // The installed program this process runs, never one in a temporary folder.
  static Result<std::string> this_program() {
    auto program = win::program_path();
    if (!program) return error_of(program);
    return windows_autostart_program_path(*program, temporary_folders());
  }

  Result<std::wstring> command() const {
    auto program = this_program();
    if (!program) return error_of(program);
    // Quoted: the path holds blanks ("Program Files", a user's name).
    std::string line = "\"" + *program + "\"";
    if (const Plugin* p = app_.plugin("autostart"))
      for (const auto& a : p->autostart_args) line += " " + a;
    auto w = win::to_wide(line);
    if (!w) return error_of(w);
    return *w;
  }

  Status enable_impl() override {
    auto line = command();
    if (!line) return error_of(line);
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                 &key, nullptr);
    if (rc != ERROR_SUCCESS) return last_error("open the Run key", static_cast<DWORD>(rc));
    const std::wstring name = value_name();
    rc = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(line->c_str()),
                        static_cast<DWORD>((line->size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return last_error("write the Run value", static_cast<DWORD>(rc));
    return {};
  }

  Status disable_impl() override {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    // Without the key there is no value to remove, so this counts as success.
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return last_error("open the Run key", static_cast<DWORD>(rc));
    const std::wstring name = value_name();
    rc = RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    // A value already gone is success too, so disabling twice is harmless.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
      return last_error("remove the Run value", static_cast<DWORD>(rc));
    return {};
  }

  Result<bool> is_enabled_impl() override {
    // The Run value alone decides (a user's choice in the Task Manager lives elsewhere).
    const std::wstring name = value_name();
    DWORD bytes = 0;
    LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr,
                              nullptr, &bytes);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) return last_error("read the Run value", static_cast<DWORD>(rc));
    std::wstring stored(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(stored.size() * sizeof(wchar_t));
    rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr,
                      stored.data(), &bytes);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) return last_error("read the Run value", static_cast<DWORD>(rc));
    stored.resize(stored.find(L'\0'));
    // A value left by an earlier install location or version would start something else:
    // point it at this program again.
    if (auto want = command(); want && *want != stored) (void)enable_impl();
    return true;
  }

  Win32App& app_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(Win32App& app) {
  return std::make_unique<RegistryAutostart>(app);
}

}  // namespace shell::win32

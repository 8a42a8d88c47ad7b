// Start at login on Windows: a value of the user's Run key, named by the product, holding the
// quoted program path and the start-minimised option.
#include "shell/win32/internal.h"

namespace shell::win32 {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryAutostart final : public Autostart {
 public:
  explicit RegistryAutostart(Win32App& app) : Autostart(app), app_(app) {}

 private:
  std::wstring value_name() const {
    const auto& c = app_.config();
    return wide(c.product_name.empty() ? c.identifier : c.product_name);
  }

  Result<std::wstring> command() const {
    auto program = win::program_path();
    if (!program) return error_of(program);
    // Quoted: the path holds blanks ("Program Files", a user's name).
    std::string line = "\"" + *program + "\" --start-minimised";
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
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return last_error("open the Run key", static_cast<DWORD>(rc));
    const std::wstring name = value_name();
    rc = RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
      return last_error("remove the Run value", static_cast<DWORD>(rc));
    return {};
  }

  Result<bool> is_enabled_impl() override {
    // The Run value alone decides (a user's choice in the Task Manager lives elsewhere).
    const std::wstring name = value_name();
    const LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ,
                                    nullptr, nullptr, nullptr);
    if (rc == ERROR_SUCCESS) return true;
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    return last_error("read the Run value", static_cast<DWORD>(rc));
  }

  Win32App& app_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(Win32App& app) {
  return std::make_unique<RegistryAutostart>(app);
}

}  // namespace shell::win32

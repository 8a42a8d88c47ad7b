// Start at login through the Windows backend's own application, under Wine: the Run value it
// writes is the quoted program alone, a value an earlier version or location left is pointed at
// this program when read, and a program inside the folder %TEMP% or %TMP% names is refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/platform_windows.h"
#include "shell/shell.h"

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring program() {
  std::wstring buf(32768, L'\0');
  buf.resize(GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size())));
  return buf;
}

std::optional<std::wstring> run_value(const std::wstring& name) {
  wchar_t buf[4096] = {};
  DWORD bytes = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, name.c_str(), RRF_RT_REG_SZ, nullptr, buf, &bytes) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buf);
}

void write_run_value(const std::wstring& name, const std::wstring& line) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const LSTATUS rc =
      RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                     static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  ASSERT_EQ(rc, ERROR_SUCCESS);
}

class Win32Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    static char arg0[] = "win32-autostart-test";
    static char* argv[] = {arg0, nullptr};
    shell::BuildConfig config;
    const std::string suffix = std::to_string(GetCurrentProcessId());
    config.product_name = "Zelvio Autostart Test " + suffix;
    config.identifier = "com.zelvio.autostart-test" + suffix;
    name_ = L"Zelvio Autostart Test " + std::to_wstring(GetCurrentProcessId());
    builder_ = shell::make_platform_builder(1, argv);
    shell::Plugin autostart;
    autostart.name = "autostart";
    builder_->plugin(autostart);
    auto built = builder_->build(config);
    ASSERT_TRUE(built) << built.error();
    app_ = *built;
  }
  void TearDown() override {
    if (app_ != nullptr) {
      EXPECT_TRUE(app_->autostart().disable().ok());
    }
    EXPECT_FALSE(run_value(name_));
  }

  std::unique_ptr<shell::Builder> builder_;
  shell::App* app_ = nullptr;
  std::wstring name_;
};

TEST_F(Win32Autostart, TheRunValueIsTheQuotedProgramAlone) {
  const std::wstring quoted = L"\"" + program() + L"\"";
  auto& start = app_->autostart();
  ASSERT_TRUE(start.enable().ok());
  EXPECT_EQ(run_value(name_), quoted);
  // A value with launch options, or naming another copy, is this program's line once read.
  for (const std::wstring& left :
       {quoted + L" --start-minimised", std::wstring(L"\"C:\\Old Place\\zelvio-drive.exe\"")}) {
    write_run_value(name_, left);
    auto enabled = start.is_enabled();
    ASSERT_TRUE(enabled.ok()) << enabled.error();
    EXPECT_TRUE(*enabled);
    EXPECT_EQ(run_value(name_), quoted);
  }
}

TEST_F(Win32Autostart, AProgramInsideATemporaryFolderIsRefused) {
  std::wstring folder = program();
  folder.resize(folder.find_last_of(L'\\'));
  for (const wchar_t* variable : {L"TEMP", L"TMP"}) {
    SCOPED_TRACE(shell::win::to_utf8_replacing(variable));
    wchar_t before[32768] = {};
    const DWORD had = GetEnvironmentVariableW(variable, before, 32768);
    // The folder as another spelling of it: other letter case, the other separator.
    std::wstring named = folder;
    for (auto& c : named) {
      if (c == L'\\') c = L'/';
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    ASSERT_TRUE(SetEnvironmentVariableW(variable, named.c_str()));
    const shell::Status refused = app_->autostart().enable();
    SetEnvironmentVariableW(variable, had > 0 ? before : nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("lies in the temporary folder"), std::string::npos)
        << refused.error();
    EXPECT_FALSE(run_value(name_));
  }
}

}  // namespace

// The Windows file layer on real files under Wine: whole replacement, private access lists,
// UTF-8 names reaching the disk as the same UTF-16 names, and the known folders.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "base/file.h"
#include "base/platform.h"
#include "base/platform_windows.h"
#include "base/thread.h"
#include "common/files.h"

namespace {

namespace fs = std::filesystem;
using shell::win::to_utf8;
using shell::win::to_wide;

std::string utf8_of(const fs::path& p) {
  return *to_utf8(p.wstring());
}

// A scratch folder under the user's temporary folder, removed afterwards.
class WinFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = shell::create_private_folder("", "zelvio-file-test-");
    ASSERT_TRUE(made.ok()) << made.error();
    base = dir = fs::path(*to_wide(*made));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  std::vector<std::wstring> names() const {
    std::vector<std::wstring> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().wstring());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path base, dir;
};

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

// Who may do anything with `path`: the text SIDs of its access list. (Whether the list is
// marked protected is not read back: Wine does not keep that mark.)
struct Access {
  std::set<std::string> sids;
};

Access access_of(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  Access out;
  const DWORD rc = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                           nullptr, nullptr, &dacl, nullptr, &sd);
  EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  if (rc != ERROR_SUCCESS) return out;
  std::unique_ptr<void, LocalFreer> owned(sd);
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    wchar_t* text = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &text)) {
      out.sids.insert(*to_utf8(text));
      ::LocalFree(text);
    }
  }
  return out;
}

TEST_F(WinFile, ReplacesWholeUnderTheSameUtf16Name) {
  // "Zelvio données 设置.json": the name must reach the disk as these characters.
  const std::string name =
      "Zelvio donn\xC3\xA9"
      "es \xE8\xAE\xBE\xE7\xBD\xAE.json";
  const fs::path wide_target = dir / fs::path(*to_wide(name));
  const std::string target = utf8_of(dir) + "/" + name;  // the core's separators
  ASSERT_TRUE(shell::replace_file(target, "old", 0644).ok());
  ASSERT_TRUE(shell::replace_file(target, "new text", 0644).ok());
  EXPECT_EQ(test_support::read_file(wide_target), "new text");
  EXPECT_EQ(names(), std::vector<std::wstring>{wide_target.filename().wstring()});
  auto back = shell::read_file(target);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, "new text");
  // Text that is not UTF-8 never becomes some other name.
  EXPECT_FALSE(shell::replace_file(utf8_of(dir) + "/bad\xFF", "x", 0600).ok());
}

// A folder that passes full access for everyone on to what is made inside it.
fs::path open_folder(const fs::path& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &sd, nullptr));
  std::unique_ptr<void, LocalFreer> owned(sd);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  EXPECT_TRUE(::CreateDirectoryW(path.c_str(), &sa));
  return path;
}

TEST_F(WinFile, PrivateModesGiveTheUserAloneAccess) {
  auto sid = shell::win::current_user_sid();
  ASSERT_TRUE(sid.ok()) << sid.error();
  const std::set<std::string> user_and_system = {*sid, "S-1-5-18"};
  // Everything below is made inside a folder open to everyone: nothing private may take that.
  dir = open_folder(dir / "open");
  ASSERT_TRUE(shell::replace_file(utf8_of(dir / "settings.json"), "{}", 0644).ok());
  EXPECT_EQ(access_of(dir / "settings.json").sids.count("S-1-1-0"), 1u);  // what the folder gives

  const std::string priv = utf8_of(dir / "cookies.json");
  ASSERT_TRUE(shell::replace_file(priv, "{}", 0600).ok());
  Access a = access_of(dir / "cookies.json");
  EXPECT_EQ(a.sids, user_and_system);

  const std::string fresh = utf8_of(dir / "package.exe");
  ASSERT_TRUE(shell::create_new_file(fresh, "MZ", 0600).ok());
  EXPECT_EQ(access_of(dir / "package.exe").sids, user_and_system);

  auto folder = shell::create_private_folder(utf8_of(dir), "Zelvio Drive-2.1.0-updater-");
  ASSERT_TRUE(folder.ok()) << folder.error();
  Access f = access_of(fs::path(*to_wide(*folder)));
  EXPECT_EQ(f.sids, user_and_system);
  EXPECT_EQ(
      fs::path(*to_wide(*folder)).filename().wstring().rfind(L"Zelvio Drive-2.1.0-updater-", 0),
      0u);
  auto other = shell::create_private_folder(utf8_of(dir), "Zelvio Drive-2.1.0-updater-");
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*folder, *other);
  EXPECT_FALSE(shell::create_private_folder(utf8_of(dir / "no" / "such"), "x-").ok());

  // Nested folders for the sign-in: the last one is private.
  const fs::path nested = dir / "a" / "b" / "com.zelvio.zelvio-drive";
  ASSERT_TRUE(shell::make_private_folders(utf8_of(nested)).ok());
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(access_of(nested).sids, user_and_system);
  EXPECT_TRUE(shell::make_private_folders(utf8_of(nested)).ok());  // already there
}

TEST_F(WinFile, FailedSavesKeepTheOldFileAndLeaveNoTemporaryFile) {
  // A folder cannot be replaced by a file: the rename fails after the temporary file was
  // written, and that file is removed again.
  fs::create_directory(dir / "data.json");
  auto s = shell::replace_file(utf8_of(dir / "data.json"), "new", 0600);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().rfind("rename: ", 0), 0u) << s.error();
  EXPECT_TRUE(fs::is_directory(dir / "data.json"));
  EXPECT_EQ(names(), std::vector<std::wstring>{L"data.json"});

  auto missing = shell::replace_file(utf8_of(dir / "no" / "data.json"), "new", 0600);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("write tmp: ", 0), 0u) << missing.error();
}

TEST_F(WinFile, TakenNamesAreNeverWrittenThrough) {
  const std::wstring taken =
      L"settings.json.tmp." + std::to_wstring(::GetCurrentProcessId()) + L".1";
  { std::ofstream(dir / taken) << "someone else's"; }
  ASSERT_TRUE(shell::replace_file(utf8_of(dir / "settings.json"), "mine", 0644).ok());
  EXPECT_EQ(test_support::read_file(dir / "settings.json"), "mine");
  EXPECT_EQ(test_support::read_file(dir / taken), "someone else's");

  ASSERT_TRUE(shell::replace_file(utf8_of(dir / "c.json"), "x", 0600, "cookies.tmp.").ok());
  EXPECT_EQ(names().size(), 3u);  // the prefixed temporary file is gone too

  auto again = shell::create_new_file(utf8_of(dir / "settings.json"), "other", 0600);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(test_support::read_file(dir / "settings.json"), "mine");
  EXPECT_FALSE(shell::read_file(utf8_of(dir / "nothing-here")).ok());
}

// Settings and cookies are read this way: a device is refused without being read, and so is a
// file over the cap, each with its own kind for the caller to tell apart.
TEST_F(WinFile, CappedReadTakesOnlyDiskFilesUpToTheCap) {
  using shell::ErrorKind;
  const shell::ReadOptions capped{.max_size = 10, .regular_only = true};
  { std::ofstream(dir / "exact") << std::string(10, 'x'); }
  { std::ofstream(dir / "over") << std::string(11, 'x'); }
  struct Case {
    std::string path;
    bool read;  // false: refused with `error` of `kind`
    std::string error;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"NUL", false, "not a regular file", ErrorKind::NotRegularFile},
      {utf8_of(dir / "over"), false, "file too large", ErrorKind::FileTooLarge},
      {utf8_of(dir / "exact"), true, "", ErrorKind::General},
  };
  for (const Case& c : cases) {
    auto r = shell::read_file(c.path, capped);
    if (c.read) {
      ASSERT_TRUE(r.ok()) << c.path << ": " << r.error();
      EXPECT_EQ(*r, std::string(10, 'x'));
    } else {
      ASSERT_FALSE(r.ok()) << c.path;
      EXPECT_EQ(r.error(), c.error) << c.path;
      EXPECT_EQ(r.error_kind(), c.kind) << c.path;
    }
  }
}

TEST_F(WinFile, FoldersAreMadeOrFoundAndFilesRefused) {
  auto sid = shell::win::current_user_sid();
  ASSERT_TRUE(sid.ok()) << sid.error();
  // "données": the name reaches the disk as these characters.
  const std::string made = utf8_of(dir) +
                           "/donn\xC3\xA9"
                           "es";
  ASSERT_TRUE(shell::make_folder(made, 0700).ok());
  EXPECT_TRUE(fs::is_directory(fs::path(*to_wide(made))));
  EXPECT_EQ(access_of(fs::path(*to_wide(made))).sids, (std::set<std::string>{*sid, "S-1-5-18"}));
  EXPECT_TRUE(shell::make_folder(made, 0700).ok());  // already there

  { std::ofstream(dir / "file") << "x"; }
  auto file = shell::make_folder(utf8_of(dir / "file"), 0700);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), utf8_of(dir / "file") + ": not a folder");
  EXPECT_FALSE(shell::make_folder(utf8_of(dir / "no" / "such"), 0700).ok());
}

TEST(WinFolders, KnownFoldersAndThreadNames) {
  for (auto folder : {shell::win::roaming_app_data_folder(), shell::win::local_app_data_folder(),
                      shell::win::downloads_folder()}) {
    ASSERT_TRUE(folder.ok()) << folder.error();
    const fs::path p(*to_wide(*folder));
    EXPECT_TRUE(p.is_absolute()) << *folder;
    EXPECT_TRUE(fs::is_directory(p)) << *folder;
  }
  EXPECT_TRUE(fs::is_directory(fs::path(*to_wide(shell::win::temp_folder()))));

  // Windows keeps the whole name, beyond the 15 characters Linux keeps.
  std::string seen;
  auto ran = shell::run_on_thread_and_wait(
      "cookie-autosave-worker", [&] { seen = shell::current_thread_name(); }, 0);
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(seen, "cookie-autosave-worker");
}

}  // namespace

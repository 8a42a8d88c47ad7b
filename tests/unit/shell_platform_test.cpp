// Paths from the program's UTF-8 text on every platform: user folders named outside ASCII (and
// outside any ANSI code page) reach the disk as the same names, through the shell's calls and
// through the modules that build their files' paths from text. Runs on Linux and, in the
// Windows cross build, under Wine.
#include "base/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/file.h"
#include "common/files.h"
#include "common/scratch.h"
#include "shell/fake/fake_shell.h"
#include "tray_base/settings.h"
#include "tray_base/state.h"
#include "webapp_base/cookie_store.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// The path named by UTF-8 text, made the standard's way (char8_t text is UTF-8 everywhere), so
// the checks do not lean on the calls under test.
fs::path u8_path(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Latin with accents, Cyrillic, CJK and a character outside the Basic Multilingual Plane (a
// surrogate pair in UTF-16): no single ANSI code page holds them all.
const std::string kNames[] = {
    "plain", "Zo\u00eb M\u00fcller", "\u0418\u0432\u0430\u043d", "\u6587\u4ef6", "\U0001F600 smile",
};

class NonAsciiFolder : public ::testing::Test {
 protected:
  // <root>/<name>/<name> as UTF-8 text.
  std::string folder_text(const std::string& name) const {
    return shell::utf8_of(root_) + "/" + name + "/" + name;
  }
  fs::path folder_path(const std::string& name) const {
    return root_ / u8_path(name) / u8_path(name);
  }

  const test_support::ScratchFolder scratch_{"platform"};
  const fs::path& root_ = scratch_.path();
};

TEST(PathText, Utf8RoundTripsAndNamesTheSamePathAsTheStandard) {
  for (const auto& name : kNames) {
    const std::string text = "folder/" + name + "/file.json";
    const fs::path p = shell::path_from_utf8(text);
    EXPECT_EQ(p, u8_path(text)) << name;
    EXPECT_EQ(shell::utf8_of(p), text) << name;
    EXPECT_EQ(shell::utf8_of(p.filename()), "file.json") << name;
    EXPECT_EQ(shell::utf8_of(p.parent_path().filename()), name) << name;
  }
}

TEST(PathText, ProgramPathLosesOnlyATrailingDeletedMark) {
  const struct {
    std::string link, path;
  } cases[] = {
      {"/usr/bin/zelvio-drive", "/usr/bin/zelvio-drive"},
      {"/usr/bin/zelvio-drive (deleted)", "/usr/bin/zelvio-drive"},
      {"/opt/a (deleted)/zelvio-drive", "/opt/a (deleted)/zelvio-drive"},
      {" (deleted)", " (deleted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::program_path_from_link(c.link), c.path) << c.link;
}

// What a start at login records: the installed program's path, never the name an upgrade
// leaves on the replaced file, never a program in a temporary folder.
TEST(AutostartProgramPath, TheInstalledProgramOnly) {
  const std::vector<std::string> temporary = {"/tmp", "/var/tmp/", "/run/user/1000", ""};
  const std::pair<const char*, const char*> accepted[] = {
      {"/usr/bin/zelvio-drive", "/usr/bin/zelvio-drive"},
      {"/usr/bin/zelvio-drive (deleted)", "/usr/bin/zelvio-drive"},
      {"/opt/tmp/zelvio-drive", "/opt/tmp/zelvio-drive"},
      {"/tmpx/zelvio-drive", "/tmpx/zelvio-drive"},
      {"/home/u/.local/bin/zelvio-drive", "/home/u/.local/bin/zelvio-drive"},
  };
  for (const auto& [link, path] : accepted) {
    auto got = shell::autostart_program_path(link, temporary);
    ASSERT_TRUE(got.ok()) << link << ": " << got.error();
    EXPECT_EQ(*got, path);
  }
  const char* refused[] = {
      "/tmp/zelvio-drive",
      "/tmp/build/zelvio-drive (deleted)",
      "/var/tmp/x/zelvio-drive",
      "/run/user/1000/app/zelvio-drive",
      "/usr/../tmp/zelvio-drive",
      "zelvio-drive",
      "",
      " (deleted)",
  };
  for (const char* link : refused) {
    EXPECT_FALSE(shell::autostart_program_path(link, temporary).ok()) << link;
  }
  EXPECT_EQ(shell::autostart_program_path("/tmp/a/zelvio-drive", {"/tmp"}).error(),
            "program path: /tmp/a/zelvio-drive lies in the temporary folder /tmp; start at "
            "login needs an installed program");
}

// The same on Windows: the folders GetTempPathW, %TEMP% and %TMP% name, compared as Windows
// compares paths (any case, either separator, "." and ".." resolved).
TEST(AutostartProgramPath, WindowsTemporaryFoldersAnyCaseOrSeparator) {
  const std::vector<std::string> temporary = {R"(C:\Users\john.smith\AppData\Local\Temp\)",
                                              R"(D:/Scratch)",
                                              R"(\\server\share\tmp)",
                                              R"(E:\)",
                                              "",
                                              "relative\\tmp"};
  const char* accepted[] = {
      R"(C:\Program Files\Zelvio Drive\zelvio-drive.exe)",
      R"(C:\Users\john.smith\AppData\Local\Programs\Zelvio Drive\zelvio-drive.exe)",
      R"(C:\Users\john.smith\AppData\Local\Temporary\zelvio-drive.exe)",
      R"(C:\Users\john.smith\AppData\Local\Temp\..\Programs\zelvio-drive.exe)",
      R"(D:\Scratchpad\zelvio-drive.exe)",
      R"(E:\Apps\zelvio-drive.exe)",
      R"(\\server\share\apps\zelvio-drive.exe)",
      R"(\\?\C:\Program Files\Zelvio Drive\zelvio-drive.exe)",
  };
  for (const char* program : accepted) {
    auto got = shell::windows_autostart_program_path(program, temporary);
    ASSERT_TRUE(got.ok()) << program << ": " << got.error();
    EXPECT_EQ(*got, program);
  }
  const char* refused[] = {
      R"(C:\Users\john.smith\AppData\Local\Temp\zelvio-drive.exe)",
      R"(c:\users\JOHN.SMITH\appdata\local\temp\build\zelvio-drive.exe)",
      R"(C:/Users/john.smith/AppData/Local/Temp/zelvio-drive.exe)",
      R"(C:\Users\john.smith\AppData\Local\Temp\.\x\..\zelvio-drive.exe)",
      R"(C:\Program Files\..\Users\john.smith\AppData\Local\Temp\zelvio-drive.exe)",
      R"(\\?\C:\Users\john.smith\AppData\Local\Temp\zelvio-drive.exe)",
      R"(d:\scratch\zelvio-drive.exe)",
      R"(\\SERVER\Share\Tmp\zelvio-drive.exe)",
      R"(\\?\UNC\server\share\tmp\zelvio-drive.exe)",
      R"(zelvio-drive.exe)",
      R"(\zelvio-drive.exe)",
      R"(C:zelvio-drive.exe)",
      R"(C:\)",
      "",
  };
  for (const char* program : refused) {
    EXPECT_FALSE(shell::windows_autostart_program_path(program, temporary).ok()) << program;
  }
  EXPECT_EQ(shell::windows_autostart_program_path(R"(c:\temp\a\zelvio-drive.exe)", {R"(C:\Temp)"})
                .error(),
            R"(program path: c:\temp\a\zelvio-drive.exe lies in the temporary folder C:\Temp; )"
            "start at login needs an installed program");
  EXPECT_EQ(shell::windows_autostart_program_path("zelvio-drive.exe", {}).error(),
            "program path: not an absolute path: zelvio-drive.exe");
}

TEST_F(NonAsciiFolder, PrivateFoldersAndFilesReachTheDiskUnderTheirNames) {
  for (const auto& name : kNames) {
    const std::string folder = folder_text(name);
    ASSERT_TRUE(shell::make_private_folders(folder).ok()) << name;
    EXPECT_TRUE(fs::is_directory(folder_path(name))) << name;
    // Made again: an existing folder is fine.
    EXPECT_TRUE(shell::make_private_folders(folder).ok()) << name;
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(::stat(folder_path(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
#endif
    const std::string file = folder + "/" + name + ".txt";
    ASSERT_TRUE(shell::replace_file(file, "text of " + name, 0600).ok()) << name;
    EXPECT_EQ(test_support::read_file(folder_path(name) / u8_path(name + ".txt")),
              "text of " + name);
    auto back = shell::read_file(file);
    ASSERT_TRUE(back.ok()) << name << ": " << back.error();
    EXPECT_EQ(*back, "text of " + name);
  }
  // A file where the folder should be is refused.
  std::ofstream(root_ / "taken") << "x";
  EXPECT_FALSE(shell::make_private_folders(shell::utf8_of(root_) + "/taken").ok());
}

TEST_F(NonAsciiFolder, CookiesAndSettingsAreStoredUnderTheUsersFolder) {
  for (const auto& name : kNames) {
    const std::string folder = folder_text(name);
    // The cookie file, its folder made private first.
    webapp::StoredCookie c;
    c.url = "https://zelvio.com/";
    c.name = "sid";
    c.value = "v-" + name;
    c.domain = ".zelvio.com";
    c.path = "/";
    c.expiration_date = 1900000000;
    c.same_site = "lax";
    webapp::PersistedFingerprint record;
    const std::string cookies = folder + "/cookies.json";
    ASSERT_TRUE(webapp::persist_cookies_at(cookies, {c}, record, nullptr).ok()) << name;
    EXPECT_TRUE(fs::is_regular_file(folder_path(name) / "cookies.json")) << name;
    auto loaded = webapp::load_stored_cookies(cookies);
    ASSERT_TRUE(loaded.has_value()) << name;
    EXPECT_EQ(loaded->front().value, "v-" + name);
    EXPECT_EQ(webapp::cookie_temp_prefix(cookies), "cookies.tmp.");

    // Settings, in a folder that does not exist yet.
    const std::string settings = folder + "/more/settings.json";
    tray::PersistedSettings s;
    s.opacity = 0.5;
    ASSERT_TRUE(tray::save_settings(settings, s).ok()) << name;
    EXPECT_TRUE(fs::is_regular_file(folder_path(name) / "more" / "settings.json")) << name;
    auto read = tray::load_settings(settings, {});
    ASSERT_TRUE(read.ok()) << name << ": " << read.error();
    EXPECT_EQ(read->opacity, 0.5) << name;
  }
}

TEST_F(NonAsciiFolder, TheApplicationsDataFolderHoldsItsFiles) {
  const std::string name = kNames[4];
  shell::BuildConfig config;
  config.product_name = "Zelvio Drive";
  shell::fake::FakeApp app(config);
  app.set_app_data_dir(folder_text(name));
  ASSERT_TRUE(tray::init_tray_base(app, tray::TrayBaseConfig{}).ok());
  EXPECT_TRUE(fs::is_regular_file(folder_path(name) / "settings.json"));
  auto cookies = webapp::cookie_file_path(app);
  ASSERT_TRUE(cookies.ok());
  EXPECT_EQ(shell::path_from_utf8(*cookies), folder_path(name) / "cookies.json");
}

}  // namespace

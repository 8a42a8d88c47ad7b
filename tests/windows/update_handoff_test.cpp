// The update hand-off run for real under Wine: a verified package (a stand-in installer that
// records its command line) is written into a new private folder, started with the installer's
// arguments, and the command line it received splits back (CommandLineToArgvW) into exactly
// the intended arguments.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/file.h"
#include "base/platform_windows.h"
#include "shell/fake/fake_shell.h"
#include "tray_base/updater/updater.h"

namespace {

namespace fs = std::filesystem;
using shell::win::to_utf8;
using shell::win::to_wide;

std::vector<std::uint8_t> file_bytes(const std::string& path) {
  auto text = shell::read_file(path);
  EXPECT_TRUE(text.ok()) << path;
  return text ? std::vector<std::uint8_t>(text->begin(), text->end()) : std::vector<std::uint8_t>();
}

// A path as the system hands it to the program: with "\" separators only.
std::string native(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The arguments of a recorded command line as the system's own parser splits them.
std::vector<std::string> split_command_line(const std::string& line) {
  int argc = 0;
  auto wide = to_wide(line);
  EXPECT_TRUE(wide.ok());
  LPWSTR* argv = ::CommandLineToArgvW(wide->c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; argv && i < argc; ++i) out.push_back(*to_utf8(argv[i]));
  ::LocalFree(argv);
  return out;
}

// Waits for the stand-in's record (written whole, by rename) to appear.
std::string wait_for_record(const std::string& program) {
  const std::string record = program + ".cmdline";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto text = shell::read_file(record)) return *text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the installer never recorded its command line: " << record;
  return {};
}

class UpdateHandoff : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = shell::create_private_folder("", "zelvio-handoff-test-");
    ASSERT_TRUE(made.ok()) << made.error();
    root = *made;
    temp = root + "\\Temp";
    ASSERT_TRUE(fs::create_directory(fs::path(*to_wide(temp))));
    stand_in = file_bytes(ZELVIO_STAND_IN_INSTALLER);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(fs::path(*to_wide(root)), ec);
  }

  tray::updater::Updater updater(const std::string& install_mode,
                                 std::vector<std::string> installer_args,
                                 std::optional<std::string> system_root) {
    shell::UpdaterSettings settings;
    settings.endpoints = {"https://downloads.example.test/latest.json"};
    settings.pubkey = "unused: the package counts as verified";
    settings.install_mode = install_mode;
    settings.installer_args = std::move(installer_args);
    tray::updater::UpdaterOptions options;
    options.target = {"windows", "x86_64", "nsis"};
    options.system_root = std::move(system_root);
    auto u = tray::updater::Updater::create(settings, "Zelvio Drive",
                                            *shell::SemVer::parse("2.0.6"), std::move(options));
    EXPECT_TRUE(u.ok()) << (u ? "" : u.error());
    return std::move(u).value();
  }

  // Runs the hand-off on the application and answers the program it started, the command line
  // that program received, and that line split into arguments.
  struct Started {
    std::string program, line;
    std::vector<std::string> argv;
    std::string show;  // the show state the installer was handed (see stand_in_installer.cpp)
  };
  Started hand_off(const tray::updater::Updater& u, const std::vector<std::uint8_t>& package,
                   const std::vector<std::string>& args) {
    shell::fake::FakeApp app;
    app.set_temp_dir(temp);
    app.set_args(args);
    auto code = shell::fake::guarded([&] { (void)u.install_verified(app, package, "2.1.0"); });
    EXPECT_EQ(code, std::optional<int>(0));  // the process ends once the installer is started
    auto spawned = app.spawned();
    EXPECT_EQ(spawned.size(), 1u);
    if (spawned.empty()) return {};
    // Started for real, as the Windows backend's App::spawn does with what it is handed.
    const std::string program = spawned[0].program;
    EXPECT_TRUE(shell::win::start_program(program, spawned[0].args).ok());
    const std::string line = wait_for_record(program);
    auto show = shell::read_file(program + ".show");
    EXPECT_TRUE(show.ok()) << program;
    return {program, line, split_command_line(line), show ? *show : std::string()};
  }

  std::string root, temp;
  std::vector<std::uint8_t> stand_in;
};

// The arguments the application was started with, including the awkward ones.
const std::vector<std::string> kProcessArgs = {"--start-minimised", "two words", "quote\"inside",
                                               "C:\\Program Files\\x\\", ""};

TEST_F(UpdateHandoff, SetupProgramGetsTheInstallerArguments) {
  const struct {
    const char* mode;
    std::vector<std::string> head;
  } cases[] = {
      {"passive", {"/P", "/R", "/UPDATE", "/ARGS"}},
      {"quiet", {"/S", "/R", "/UPDATE", "/ARGS"}},
      {"basicUi", {"/UPDATE", "/ARGS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto [program, line, argv, show] =
        hand_off(updater(c.mode, {"/D=C:\\Apps\\Zelvio"}, std::nullopt), stand_in, kProcessArgs);
    // Started through the shell's "open" verb, which hands a show state over (a bare
    // CreateProcessW gives none) and is what lets a setup program that asks for elevation start.
    EXPECT_EQ(show, std::to_string(SW_SHOWNORMAL));
    // Written into a new private folder under the temporary folder, as the installer.
    const fs::path path(*to_wide(program));
    EXPECT_EQ(path.parent_path().parent_path(), fs::path(*to_wide(temp)));
    EXPECT_EQ(path.parent_path().filename().wstring().rfind(L"Zelvio Drive-2.1.0-updater-", 0), 0u);
    EXPECT_EQ(path.filename().wstring(), L"Zelvio Drive-2.1.0-installer.exe");

    std::vector<std::string> expected = {native(program)};
    expected.insert(expected.end(), c.head.begin(), c.head.end());
    expected.insert(expected.end(), kProcessArgs.begin(), kProcessArgs.end());
    expected.push_back("/D=C:\\Apps\\Zelvio");
    EXPECT_EQ(argv, expected);
  }
}

TEST_F(UpdateHandoff, WindowsInstallerRunsThroughTheSystemMsiexec) {
  // SYSTEMROOT is a scratch folder whose System32\msiexec.exe is the stand-in.
  const std::string system_root = root + "\\Windows";
  fs::create_directories(fs::path(*to_wide(system_root + "\\System32")));
  ASSERT_TRUE(shell::create_new_file(system_root + "\\System32\\msiexec.exe",
                                     std::string(stand_in.begin(), stand_in.end()), 0600)
                  .ok());
  // A compound document: the magic is all the recogniser reads.
  std::string msi_text("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  msi_text.resize(4096, '\0');
  const std::vector<std::uint8_t> msi(msi_text.begin(), msi_text.end());

  auto [program, line, argv, show] =
      hand_off(updater("passive", {"REBOOT=ReallySuppress"}, system_root), msi,
               {"--start-minimised", "two words"});
  EXPECT_EQ(program, system_root + "\\System32\\msiexec.exe");
  EXPECT_EQ(show, std::to_string(SW_SHOWNORMAL));
  ASSERT_GE(argv.size(), 7u) << line;
  EXPECT_EQ(argv[0], native(program));
  EXPECT_EQ(argv[1], "/i");
  const fs::path package(*to_wide(argv[2]));
  EXPECT_EQ(package.filename().wstring(), L"Zelvio Drive-2.1.0-installer.msi");
  EXPECT_EQ(package.parent_path().parent_path(), fs::path(*to_wide(temp)));
  EXPECT_TRUE(fs::is_regular_file(package));
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 3, argv.begin() + 7),
            (std::vector<std::string>{"/passive", "/promptrestart", "REBOOT=ReallySuppress",
                                      "AUTOLAUNCHAPP=True"}));
  // The property value is read by the Installer itself, where a doubled quote stands for one:
  // the line must carry it exactly.
  const std::string property = " LAUNCHAPPARGS=\"--start-minimised \"\"two words\"\"\"";
  ASSERT_GE(line.size(), property.size());
  EXPECT_EQ(line.substr(line.size() - property.size()), property) << line;
}

}  // namespace

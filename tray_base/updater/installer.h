// What a downloaded package is, where it is written, and the command line that installs it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace tray::updater {

enum class PackageKind { Exe, Msi, Zip, Deb, Unknown };

// Recognises a package by its first bytes: "MZ", the compound-document magic, "PK", or the
// ar archive of a Debian package ("!<arch>\ndebian-binary").
PackageKind recognise_package(std::span<const std::uint8_t> bytes);

// The file extensions of installers a build of `os` can run ("exe"/"msi" on Windows, "deb" on
// Linux), and the extension a recognised package is saved with ("" when the build cannot use it).
std::vector<std::string> installer_extensions(std::string_view os);
std::string package_extension(PackageKind kind, std::string_view os);

// One argument as the Windows command-line parser reads it back: quoted when empty or when it
// holds a blank, a tab, a line break, a double quote or a forward slash; double quotes and the
// backslashes before them escaped with backslashes.
std::string quote_windows_arg(std::string_view arg);

// One passed-on argument inside the Windows Installer property LAUNCHAPPARGS="…".
std::string quote_msi_property_arg(std::string_view arg);

// A program to start and its arguments, each already in its final text form: on Windows the
// command line is the arguments joined with single spaces.
struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;
  std::string joined_args() const;
};

// install_mode: "passive", "quiet" or "basicUi".
InstallerCommand nsis_command(const std::string& exe_path, std::string_view install_mode,
                              const std::vector<std::string>& process_args,
                              const std::vector<std::string>& installer_args);
InstallerCommand msi_command(const std::string& msi_path, std::string_view install_mode,
                             const std::vector<std::string>& process_args,
                             const std::vector<std::string>& installer_args,
                             const std::optional<std::string>& system_root);
// Installs a Debian package with administrator rights (the user is asked by the system).
InstallerCommand deb_command(const std::string& deb_path);

bool is_known_install_mode(std::string_view mode);

// Whether an archive entry name stays inside the folder it is unpacked into: relative, no
// drive letter, no ".." component (with "/" and "\" both taken as separators).
bool is_safe_entry_name(std::string_view name);

// Creates a new folder readable by the user alone: <temp_root>/<prefix><random>.
shell::Result<std::string> make_private_dir(const std::string& temp_root,
                                            const std::string& prefix);

// Bytes of a download as the text the file writer takes.
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Unpacks a zip archive into `dest_dir` and answers the path of the first file whose extension
// is one of `extensions` (case-insensitive). Every entry name is checked before anything is
// written; an archive with an unsafe name is refused whole. Every file is new (never written
// through an existing name) and readable by the user alone.
shell::Result<std::string> unpack_installer(std::span<const std::uint8_t> zip,
                                            const std::string& dest_dir,
                                            const std::vector<std::string>& extensions);

}  // namespace tray::updater

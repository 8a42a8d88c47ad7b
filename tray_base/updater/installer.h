// What a downloaded package is, where it is written, and the command line that installs it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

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
// The Windows Installer program: "<SYSTEMROOT>\System32\msiexec.exe", from the value of the
// environment variable SYSTEMROOT read when the update is installed (absent or empty: the
// usual "C:\Windows", never a bare name that the search path would resolve).
std::string msiexec_path(const std::optional<std::string>& system_root);

// Installs a Debian package with administrator rights (the user is asked by the system):
// "/usr/bin/pkexec /usr/bin/dpkg --refuse-downgrade -i <path>", programs by absolute path.
InstallerCommand deb_command(const std::string& deb_path);

// The program that reads a Debian package's control fields, and its arguments:
// "/usr/bin/dpkg-deb -f <path> Package Version" prints "Package: …" and "Version: …".
InstallerCommand deb_fields_command(const std::string& deb_path);

// The program that reads the installed version of a package from the package database, and
// its arguments: "/usr/bin/dpkg-query -W --showformat=${Version} <package>" prints the version
// alone (nothing when the package is known but not installed).
InstallerCommand installed_version_command(std::string_view package);

// Accepts what installed_version_command printed only when it is exactly `version`: dpkg
// answers success also for a package it skipped (--refuse-downgrade with a newer one
// installed), so only the package database tells whether the offer was installed.
shell::Status check_installed_version(std::string_view printed, std::string_view version);

// The name of the Debian package this program is installed from.
inline constexpr std::string_view kDebianPackageName = "zelvio-drive";

// Accepts the fields printed by deb_fields_command only when they name `package` and exactly
// the offered `version`; each refusal has its own text.
shell::Status check_package_fields(std::string_view fields, std::string_view package,
                                   std::string_view version);

// The file name an offer's package is published under: the last segment of the download
// address's path (without query or fragment), percent-decoded.
std::string offered_file_name(std::string_view url);

// A release signature's trusted comment names what was signed:
// "timestamp:<t>\tfile:<file name>\tversion:<version>". Accepted only when it names the offered
// file and version, so an older genuine package (or another signed file) cannot be passed off
// as the offered one.
shell::Status check_trusted_comment(std::string_view comment, std::string_view file_name,
                                    std::string_view version);

bool is_known_install_mode(std::string_view mode);

// Whether an archive entry name stays inside the folder it is unpacked into: relative, no
// drive letter, no ".." component (with "/" and "\" both taken as separators).
bool is_safe_entry_name(std::string_view name);

// Creates a new folder readable by the user alone: <temp_root>/<prefix><random>.
shell::Result<std::string> make_private_dir(const std::string& temp_root,
                                            const std::string& prefix);

// Removes a folder made by make_private_dir with everything in it; answers whether it is gone.
bool remove_private_dir(const std::string& dir);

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

// What differs between the systems the program runs on, behind one set of calls the modules
// use on every platform: paths made from the program's UTF-8 text and back, private folders,
// the user's home folder, the running program's path and the system's name.
//
// Text inside the program is UTF-8. A std::filesystem::path built from a std::string reads it
// in the system's narrow encoding, which on Windows is the ANSI code page: a user folder named
// outside that code page would become another name. Every path a module makes from text goes
// through path_from_utf8, and every path it turns back into text through utf8_of.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace shell {

// The path named by UTF-8 text. On Windows the text becomes UTF-16 (bytes that are not UTF-8,
// which no path the system gave the program holds, become U+FFFD); elsewhere the bytes are the
// path as they are.
std::filesystem::path path_from_utf8(std::string_view utf8);
// The UTF-8 text of a path (on Windows from its UTF-16 form; a lone surrogate becomes U+FFFD).
std::string utf8_of(const std::filesystem::path& path);

// Creates `folder` and its missing parents. The folder itself is private to the user: made so,
// or, when it exists and belongs to the user, made so now (POSIX: group and other bits taken
// away; Windows: the private access list when this call makes it). Missing parents get the
// usual access. Failure text: the system's reason.
Status make_private_folders(const std::string& folder);

// The user's home folder (HOME; on Windows USERPROFILE), empty when the system does not say.
std::string home_folder();

// The path of the running program, to start it again after an update; empty when it cannot be
// told. On Linux read from /proc/self/exe (see program_path_from_link).
std::string running_program_path();
// The program path in the text of the /proc/self/exe link: once the package manager has
// replaced the program, the kernel adds " (deleted)" to the old file's name, which is cut off.
std::string program_path_from_link(std::string link_text);

// The program a start at login may record, from the text of the /proc/self/exe link: the path
// without the " (deleted)" mark (an upgrade put the new program under the same name). Refused
// when it is not absolute, or lies inside one of `temporary_folders` (a program run from a
// download or build folder there: recording it would keep that folder in use, or start
// whatever is put there next).
Result<std::string> autostart_program_path(std::string link_text,
                                           const std::vector<std::string>& temporary_folders);
// The same rule for a Windows program path (GetModuleFileNameW's): refused when it is not
// absolute (a drive's "C:\..." or a share's "\\server\share\..."), or lies inside one of
// `temporary_folders`. Paths are compared as Windows names them: '\' and '/' both separate,
// "." and ".." are resolved, a "\\?\" prefix is dropped and letters compare without regard to
// case (ASCII letters; the other letters of a temporary folder come from the same system as
// the program's path). The path comes back as it was given.
Result<std::string> windows_autostart_program_path(
    const std::string& program, const std::vector<std::string>& temporary_folders);

// Lets a program of the Windows GUI subsystem print to the console it was started from: when
// standard output and error lead nowhere (no file or pipe was given), they are attached to the
// parent process's console, if it has one. Elsewhere it does nothing.
void attach_parent_console();

// The characters that end a component in a path the system hands the program: "/" (on
// Windows also "\").
std::string_view path_separators();

// The system this build is for ("linux", "windows") and its processor architecture ("x86_64",
// "aarch64", "i686", "armv7", else "unknown").
std::string_view system_name();
std::string_view cpu_architecture();

}  // namespace shell

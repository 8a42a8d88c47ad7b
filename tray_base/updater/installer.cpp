/*
 * Recognises an update package by its leading bytes, builds the commands that install it on
 * Windows or Linux, and compares names and versions with what was offered. Nothing here starts a
 * process: the builders return a program with its arguments, and the checks take text that the
 * caller supplies. For a .deb, the output of deb_fields_command suits check_package_fields, and
 * after deb_command the output of installed_version_command suits check_installed_version. The
 * functions share no state.
 */
#include "tray_base/updater/installer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/file.h"
#include "base/platform.h"
#include "base/text.h"
#include "tray_base/updater/http.h"
#include "tray_base/updater/server_text.h"

namespace tray::updater {
namespace {

using shell::err;
using shell::error_of;

// The cast matters where char is signed: the byte 0xD0 would otherwise be -48 on one side and 208
// on the other, and never match.
bool has_prefix(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

// Looks at the first bytes only, so a match says nothing about the rest of the package. Input
// shorter than a signature simply does not match it.
PackageKind recognise_package(std::span<const std::uint8_t> bytes) {
  if (has_prefix(bytes, "MZ")) return PackageKind::Exe;
  if (has_prefix(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return PackageKind::Msi;
  if (has_prefix(bytes, "PK")) return PackageKind::Zip;
  if (has_prefix(bytes, "!<arch>\ndebian-binary")) return PackageKind::Deb;
  return PackageKind::Unknown;
}

std::vector<std::string> installer_extensions(std::string_view os) {
  if (os == "windows") return {"exe", "msi"};
  if (os == "linux") return {"deb"};
  return {};
}

// Gives the extension without a dot, or an empty string when the kind has no installer on `os`:
// Exe gives "exe" on windows but "" on linux. Zip and Unknown give "" everywhere.
std::string package_extension(PackageKind kind, std::string_view os) {
  std::string ext;
  switch (kind) {
    case PackageKind::Exe:
      ext = "exe";
      break;
    case PackageKind::Msi:
      ext = "msi";
      break;
    case PackageKind::Deb:
      ext = "deb";
      break;
    default:
      return "";
  }
  auto allowed = installer_extensions(os);
  return std::find(allowed.begin(), allowed.end(), ext) == allowed.end() ? "" : ext;
}

// Quotes one argument so that Windows command-line parsing gives it back unchanged. Backslashes
// are counted and held back until the next character shows whether they must be doubled: a\"b
// becomes "a\\\"b", while the one in C:\my dir stays single. An empty argument becomes "" so that
// it does not vanish, and a slash also forces quotes, so /S comes out as "/S".
std::string quote_windows_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"/") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself is escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so they do not escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// Quotes one argument for use inside the quoted LAUNCHAPPARGS value, where a doubled quote stands
// for a literal one. So a b becomes ""a b"", and a quote within the text becomes four. For an
// option with a value only the part after the first = is enclosed: --name=a b becomes --name=""a
// b"".
std::string quote_msi_property_arg(std::string_view arg) {
  auto enclose = [](std::string_view s) {
    std::string out = "\"\"";
    for (char c : s) {
      if (c == '"') {
        out += "\"\"\"\"";
      } else {
        out += c;
      }
    }
    out += "\"\"";
    return out;
  };
  if (arg.empty()) return enclose(arg);
  // A tab splits arguments just like a blank, so it is enclosed too.
  if (arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  if (arg[0] == '-') {
    if (auto eq = arg.find('='); eq != std::string_view::npos)
      return std::string(arg.substr(0, eq + 1)) + enclose(arg.substr(eq + 1));
  }
  return enclose(arg);
}

// Adds blanks but no quoting, so each element must already be quoted as its program needs.
std::string InstallerCommand::joined_args() const {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out += ' ';
    out += a;
  }
  return out;
}

bool is_known_install_mode(std::string_view mode) {
  return mode == "passive" || mode == "quiet" || mode == "basicUi";
}

// Any mode other than passive or quiet, basicUi included, adds no mode switch. The process
// arguments must directly follow /ARGS; installer_args come last and are passed on unquoted.
InstallerCommand nsis_command(const std::string& exe_path, std::string_view install_mode,
                              const std::vector<std::string>& process_args,
                              const std::vector<std::string>& installer_args) {
  InstallerCommand cmd{exe_path, {}};
  if (install_mode == "passive") {
    cmd.args = {"/P", "/R"};
  } else if (install_mode == "quiet") {
    cmd.args = {"/S", "/R"};
  }
  cmd.args.push_back("/UPDATE");
  cmd.args.push_back("/ARGS");
  for (const auto& a : process_args) cmd.args.push_back(quote_windows_arg(a));
  cmd.args.insert(cmd.args.end(), installer_args.begin(), installer_args.end());
  return cmd;
}

// Unlike nsis_command, an unknown mode here falls back to /passive. The process arguments travel
// in one property: --x=a b ends up as LAUNCHAPPARGS="--x=""a b""".
InstallerCommand msi_command(const std::string& msi_path, std::string_view install_mode,
                             const std::vector<std::string>& process_args,
                             const std::vector<std::string>& installer_args,
                             const std::optional<std::string>& system_root) {
  InstallerCommand cmd;
  cmd.program = msiexec_path(system_root);
  // The package path always holds the product name, which has a blank: it must be quoted to
  // stay one argument.
  cmd.args = {"/i", quote_windows_arg(msi_path)};
  if (install_mode == "quiet") {
    cmd.args.push_back("/quiet");
  } else if (install_mode == "basicUi") {
    cmd.args.push_back("/qb+");
  } else {
    cmd.args.push_back("/passive");
  }
  cmd.args.push_back("/promptrestart");
  cmd.args.insert(cmd.args.end(), installer_args.begin(), installer_args.end());
  cmd.args.push_back("AUTOLAUNCHAPP=True");
  std::string launch;
  for (const auto& a : process_args) {
    // Even an empty first argument leaves text in `launch` (four quotes), so this test does not
    // lose a separator.
    if (!launch.empty()) launch += ' ';
    launch += quote_msi_property_arg(a);
  }
  cmd.args.push_back("LAUNCHAPPARGS=\"" + launch + "\"");
  return cmd;
}

std::string msiexec_path(const std::optional<std::string>& system_root) {
  std::string root = system_root.value_or("");
  while (!root.empty() && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  if (root.empty()) root = "C:\\Windows";
  return root + "\\System32\\msiexec.exe";
}

namespace {
// An absolute path can never be taken for an option.
std::string path_argument(const std::string& path) {
  // For example, -x.deb becomes ./-x.deb; an empty path stays empty.
  return path.empty() || path[0] == '/' ? path : "./" + path;
}
}  // namespace

InstallerCommand deb_command(const std::string& deb_path) {
  return InstallerCommand{"/usr/bin/pkexec",
                          {"/usr/bin/dpkg", "--refuse-downgrade", "-i", path_argument(deb_path)}};
}

// Asking for two fields makes dpkg-deb print "Name: value" lines, the form check_package_fields
// reads; for a single field it prints the bare value.
InstallerCommand deb_fields_command(const std::string& deb_path) {
  return InstallerCommand{"/usr/bin/dpkg-deb",
                          {"-f", path_argument(deb_path), "Package", "Version"}};
}

// ${Version} is expanded by dpkg-query, not by a shell, so it must reach the program literally.
// The format has no line break at the end.
InstallerCommand installed_version_command(std::string_view package) {
  return InstallerCommand{"/usr/bin/dpkg-query",
                          {"-W", "--showformat=${Version}", std::string(package)}};
}

// Versions are compared as text, not by order: 1.2.0 and 1.2.0-1 differ.
shell::Status check_installed_version(std::string_view printed, std::string_view version) {
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r'))
    printed.remove_suffix(1);
  if (printed == version) return {};
  if (printed.empty())
    return err("the package installer finished, but the package is not installed");
  return err("the package installer finished, but version " + shown_server_text(printed) +
             " is installed, not the offered version " + shown_server_text(version));
}

// Lines without ": " are skipped, and the first Package and the first Version count; later repeats
// are ignored.
shell::Status check_package_fields(std::string_view fields, std::string_view package,
                                   std::string_view version) {
  std::optional<std::string_view> got_package, got_version;
  while (!fields.empty()) {
    auto nl = fields.find('\n');
    std::string_view line = fields.substr(0, nl);
    // The last line may lack a line break. Then everything left is removed, since npos + 1 wraps
    // to 0 and the loop would never end.
    fields.remove_prefix(nl == std::string_view::npos ? fields.size() : nl + 1);
    auto colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    auto name = line.substr(0, colon);
    auto value = line.substr(colon + 2);
    if (name == "Package" && !got_package) got_package = value;
    if (name == "Version" && !got_version) got_version = value;
  }
  if (!got_package || !got_version)
    return err("the downloaded package does not name its package and version");
  if (*got_package != package)
    return err("the downloaded package is `" + shown_server_text(*got_package) + "`, not `" +
               std::string(package) + "`");
  if (*got_version != version)
    return err("the downloaded package holds version " + shown_server_text(*got_version) +
               ", not the offered version " + shown_server_text(version));
  return {};
}

// Decoding comes last, so an encoded slash or question mark cannot cut the name:
// dl/My%20App.deb?x=1 gives My%20App.deb, then "My App.deb". An address ending in a slash gives an
// empty name.
std::string offered_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  auto slash = url.find_last_of('/');
  std::string_view raw = slash == std::string_view::npos ? url : url.substr(slash + 1);
  return shell::percent_decoded(raw);
}

// Only compares text; verifying the signature itself is not done here. Fields are separated by
// tabs, as in "file:a.deb<tab>version:1.2.0", in any order; unknown fields are ignored and the
// first of each name counts.
shell::Status check_trusted_comment(std::string_view comment, std::string_view file_name,
                                    std::string_view version) {
  std::optional<std::string_view> file, signed_version;
  while (true) {
    auto tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.substr(0, 5) == "file:" && !file) file = field.substr(5);
    if (field.substr(0, 8) == "version:" && !signed_version) signed_version = field.substr(8);
    // Must come before the removal below: npos + 1 is 0, which would read the same field for ever.
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  if (!file || !signed_version)
    return err("the signature does not name the file and version it was made for");
  if (*file != file_name)
    return err("the signature was made for the file " + shown_server_text(*file) +
               ", not for the offered " + shown_server_text(file_name));
  if (*signed_version != version)
    return err("the signature was made for version " + shown_server_text(*signed_version) +
               ", not for the offered version " + shown_server_text(version));
  return {};
}

// Both kinds of slash separate parts on every system. Only a part that is exactly ".." is refused,
// so a/../b fails and a..b/c passes.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // "C:..." on Windows
  if (name.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // After a trailing separator `start` equals the size; substr accepts that and gives an empty
  // part.
  while (start <= name.size()) {
    auto sep = name.find_first_of("/\\", start);
    auto part = name.substr(start, sep == std::string_view::npos ? sep : sep - start);
    if (part == "..") return false;
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return true;
}

shell::Result<std::string> make_private_dir(const std::string& temp_root,
                                            const std::string& prefix) {
  auto dir = shell::create_private_folder(temp_root, prefix);
  if (!dir) return err("failed to create temporary directory");
  return dir;
}

// A folder that is already gone counts as removed. Deletion can fail halfway, so false may leave
// part of the contents behind.
bool remove_private_dir(const std::string& dir) {
  std::error_code ec;
  const std::filesystem::path path = shell::path_from_utf8(dir);
  std::filesystem::remove_all(path, ec);
  return !ec && !std::filesystem::exists(path, ec);
}

}  // namespace tray::updater

#include "tray_base/updater/installer.h"

#include <algorithm>

#include "shell/file.h"
#include "shell/text.h"

namespace tray::updater {
namespace {

using shell::err;
using shell::error_of;

bool has_prefix(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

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

InstallerCommand msi_command(const std::string& msi_path, std::string_view install_mode,
                             const std::vector<std::string>& process_args,
                             const std::vector<std::string>& installer_args,
                             const std::optional<std::string>& system_root) {
  InstallerCommand cmd;
  cmd.program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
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
    if (!launch.empty()) launch += ' ';
    launch += quote_msi_property_arg(a);
  }
  cmd.args.push_back("LAUNCHAPPARGS=\"" + launch + "\"");
  return cmd;
}

InstallerCommand deb_command(const std::string& deb_path) {
  // An absolute path can never be taken for an option.
  std::string path = deb_path.empty() || deb_path[0] == '/' ? deb_path : "./" + deb_path;
  return InstallerCommand{"pkexec", {"dpkg", "-i", path}};
}

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // "C:..." on Windows
  if (name.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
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

}  // namespace tray::updater

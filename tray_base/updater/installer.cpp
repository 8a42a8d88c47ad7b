#include "tray_base/updater/installer.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "shell/file.h"
#include "shell/text.h"

namespace tray::updater {
namespace {

using shell::err;
using shell::error_of;

// Limits for unpacking an archive, so a small download cannot fill the disk.
constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;
constexpr std::int64_t kMaxEntries = 10000;

bool has_prefix(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

std::string extension_of(std::string_view name) {
  auto slash = name.find_last_of('/');
  auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = base.find_last_of('.');
  return dot == std::string_view::npos ? std::string() : shell::ascii_lower(base.substr(dot + 1));
}

std::string errno_text(const std::string& what, int e) {
  return what + ": " + std::strerror(e);
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Creates the folders of `rel` (a checked entry name) below `root`.
shell::Status make_parent_dirs(const std::string& root, std::string_view rel) {
  std::size_t pos = 0;
  while ((pos = rel.find('/', pos)) != std::string_view::npos) {
    std::string dir = root + "/" + std::string(rel.substr(0, pos));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(errno_text(dir, errno));
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return err(dir + ": not a folder");
    ++pos;
  }
  return {};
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
  std::string pattern = temp_root;
  if (pattern.empty()) pattern = "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp picks an unpredictable name and creates the folder with mode 0700 atomically.
  if (::mkdtemp(buf.data()) == nullptr) return err("failed to create temporary directory");
  return std::string(buf.data());
}

shell::Result<std::string> unpack_installer(std::span<const std::uint8_t> zip,
                                            const std::string& dest_dir,
                                            const std::vector<std::string>& extensions) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
  if (!src) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return err("zip archive: " + text);
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(src, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(src);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return err("zip archive: " + text);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0 || count > kMaxEntries) return err("zip archive: too many entries");

  // Every name is checked before the first byte is written.
  std::vector<std::string> names;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !st.name)
      return err(std::string("zip archive: ") + zip_strerror(archive.get()));
    std::string name = st.name;
    if (!is_safe_entry_name(name)) return err("zip archive: unsafe entry name `" + name + "`");
    total += (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    if (total > kMaxUnpackedBytes) return err("zip archive: unpacked size is too large");
    names.push_back(std::move(name));
  }

  std::optional<std::string> installer;
  std::uint64_t written = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string name = names[static_cast<std::size_t>(i)];
    std::replace(name.begin(), name.end(), '\\', '/');
    if (auto s = make_parent_dirs(dest_dir, name); !s) return error_of(s);
    if (name.back() == '/') continue;  // a folder entry: made above
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0));
    if (!file) return err(std::string("zip archive: ") + zip_strerror(archive.get()));
    std::vector<std::uint8_t> data;
    std::uint8_t buf[65536];
    while (true) {
      zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
      if (n < 0) return err(std::string("zip archive: ") + zip_file_strerror(file.get()));
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      if (written > kMaxUnpackedBytes) return err("zip archive: unpacked size is too large");
      data.insert(data.end(), buf, buf + n);
    }
    std::string path = dest_dir + "/" + name;
    if (auto s = shell::create_new_file(path, as_text(data), 0600); !s) return error_of(s);
    if (!installer &&
        std::find(extensions.begin(), extensions.end(), extension_of(name)) != extensions.end())
      installer = path;
  }
  if (!installer) return err("the update archive holds no installer");
  return *installer;
}

}  // namespace tray::updater

// Unpacking a zip package (libzip) into the update's private folder.
#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/file.h"
#include "base/text.h"
#include "tray_base/updater/http.h"
#include "tray_base/updater/installer.h"
#include "tray_base/updater/server_text.h"

namespace tray::updater {
namespace {

using shell::err;
using shell::error_of;

// Limits for unpacking an archive, so a small download cannot fill the disk.
constexpr std::uint64_t kMaxUnpackedBytes = 2ull << 30;
constexpr std::int64_t kMaxEntries = 10000;

std::string extension_of(std::string_view name) {
  auto slash = name.find_last_of('/');
  auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = base.find_last_of('.');
  return dot == std::string_view::npos ? std::string() : shell::ascii_lower(base.substr(dot + 1));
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
    if (auto s = shell::make_folder(root + "/" + std::string(rel.substr(0, pos)), 0700); !s)
      return s;
    ++pos;
  }
  return {};
}

}  // namespace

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
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !st.name)
      return err(std::string("zip archive: ") + zip_strerror(archive.get()));
    std::string name = st.name;
    if (!is_safe_entry_name(name))
      return err("zip archive: unsafe entry name `" + shown_server_text(name) + "`");
    // An entry that does not say its size may claim whatever the cap leaves.
    const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : kMaxUnpackedBytes - total;
    total += size;
    if (total > kMaxUnpackedBytes) return err("zip archive: unpacked size is too large");
    names.push_back(std::move(name));
    sizes.push_back(size);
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
    // Inflated only up to the size the entry declared (all of which fit under the cap), and one
    // byte more to notice an entry that holds more than it says.
    const std::uint64_t declared = sizes[static_cast<std::size_t>(i)];
    std::vector<std::uint8_t> data;
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, 16u << 20)));
    std::uint8_t buf[65536];
    while (true) {
      const std::uint64_t want = std::min<std::uint64_t>(sizeof buf, declared - data.size() + 1);
      zip_int64_t n = zip_fread(file.get(), buf, want);
      if (n < 0) return err(std::string("zip archive: ") + zip_file_strerror(file.get()));
      if (n == 0) break;
      written += static_cast<std::uint64_t>(n);
      if (data.size() + static_cast<std::uint64_t>(n) > declared || written > kMaxUnpackedBytes)
        return err("zip archive: unpacked size is too large");
      const std::size_t need = data.size() + static_cast<std::size_t>(n);
      if (need > data.capacity()) data.reserve(grown_capacity(data.capacity(), need, declared));
      data.insert(data.end(), buf, buf + n);
    }
    std::string path = dest_dir;
    path += "/";
    path += name;
    if (auto s = shell::create_new_file(path, as_text(data), 0600); !s) return error_of(s);
    if (!installer &&
        std::find(extensions.begin(), extensions.end(), extension_of(name)) != extensions.end())
      installer = path;
  }
  if (!installer) return err("the update archive holds no installer");
  return *installer;
}

}  // namespace tray::updater

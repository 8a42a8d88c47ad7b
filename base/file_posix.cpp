// The POSIX form of the file writer; base/file_windows.cpp is the Windows one.

#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

namespace shell {
namespace {

// How many taken temporary names a save skips before it gives up.
constexpr unsigned kTempNameAttempts = 1000;

std::string os_error(int e) {
  return std::strerror(e);
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and answers the close's own result: a late write error can surface here.
  Status close_now() {
    const int rc = ::close(std::exchange(fd_, -1));
    if (rc != 0) return err(os_error(errno));
    return {};
  }

 private:
  int fd_;
};

// Opens a file that must not exist yet, never through a link.
int open_new(const std::string& path, unsigned mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(mode));
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes, flushes to disk and closes.
Status fill_and_close(Fd& fd, std::string_view bytes) {
  if (Status s = write_all(fd.get(), bytes); !s) return s;
  if (::fsync(fd.get()) != 0) return err(os_error(errno));
  return fd.close_now();
}

// Flushes a folder so that a name just made or changed in it survives a power cut. Best
// effort: the file's own data is already on disk.
void sync_folder(const std::filesystem::path& folder) {
  Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

}  // namespace

Status replace_file(const std::string& path, std::string_view bytes, unsigned mode,
                    std::string_view temp_prefix) {
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.parent_path();
  const std::string stem =
      (temp_prefix.empty() ? target.filename().string() + ".tmp." : std::string(temp_prefix)) +
      std::to_string(::getpid()) + ".";

  // Several savers of one process may run at once: each takes the first name no one holds.
  std::string tmp;
  Fd fd;
  for (unsigned n = 1;; ++n) {
    tmp = (folder / (stem + std::to_string(n))).string();
    fd.reset(open_new(tmp, mode));
    if (fd.get() >= 0) break;
    if (errno != EEXIST || n == kTempNameAttempts) return err("write tmp: " + os_error(errno));
  }
  if (Status s = fill_and_close(fd, bytes); !s) {
    ::unlink(tmp.c_str());
    return err("write tmp: " + s.error());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return err("rename: " + os_error(e));
  }
  sync_folder(folder);
  return {};
}

Status create_new_file(const std::string& path, std::string_view bytes, unsigned mode) {
  Fd fd(open_new(path, mode));
  if (fd.get() < 0) return err(path + ": " + os_error(errno));
  if (Status s = fill_and_close(fd, bytes); !s) {
    ::unlink(path.c_str());  // made by this call, so no one else's file
    return err(path + ": " + s.error());
  }
  sync_folder(std::filesystem::path(path).parent_path());
  return {};
}

Status make_folder(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
    return err(path + ": " + os_error(errno));
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return err(path + ": " + os_error(errno));
  if (!S_ISDIR(st.st_mode)) return err(path + ": not a folder");
  return {};
}

Result<std::string> create_private_folder(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent;
  if (pattern.empty()) pattern = "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp picks an unpredictable name and creates the folder with mode 0700 atomically.
  if (::mkdtemp(buf.data()) == nullptr) return err(os_error(errno));
  return std::string(buf.data());
}

Result<std::string> read_file(const std::string& path, const ReadOptions& options) {
  // Non-blocking: opening a FIFO with no writer would otherwise wait for one forever.
  const int flags = O_RDONLY | O_CLOEXEC | (options.regular_only ? O_NONBLOCK : 0);
  Fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return err(os_error(errno));
  // The checks look at what was opened, so a link swapped in after a look at the name changes
  // nothing.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return err(os_error(errno));
  // A folder keeps the reason reading it would give.
  if (options.regular_only && S_ISDIR(st.st_mode)) return err(os_error(EISDIR));
  if (options.regular_only && !S_ISREG(st.st_mode))
    return err(ErrorKind::NotRegularFile, std::string(kNotRegularFile));
  if (options.max_size != 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uintmax_t>(st.st_size) > options.max_size) {
    return err(ErrorKind::FileTooLarge, std::string(kFileTooLarge));
  }
  std::string out;
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error(errno));
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (options.max_size != 0 && out.size() > options.max_size)
      return err(ErrorKind::FileTooLarge, std::string(kFileTooLarge));
  }
  return out;
}

std::size_t remove_stale_temp_files(const std::string& folder, std::string_view prefix) {
  const std::string own = std::to_string(::getpid());
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_stale_temp_name(name, prefix, own)) continue;
    std::error_code type_ec;
    const auto type = it->symlink_status(type_ec).type();
    if (type_ec || (type != std::filesystem::file_type::regular &&
                    type != std::filesystem::file_type::symlink)) {
      continue;
    }
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace shell

// One instance per user without a session bus: a lock file held for the process's life and a
// socket through which a later launch asks the first one to show itself. Both live in a
// folder of the user's runtime directory that only the user can enter.
#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/gtk/internal.h"
#include "shell/log.h"

namespace shell::gtk {
namespace {

class FileInstanceLock final : public SingleInstanceLock {
 public:
  FileInstanceLock(GtkShellApp& app, int fd, std::string socket_path)
      : app_(app), fd_(fd), socket_path_(std::move(socket_path)) {}
  ~FileInstanceLock() override {
    if (service_) {
      g_socket_service_stop(service_.get());
      g_signal_handlers_disconnect_by_data(service_.get(), this);
      g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
      ::unlink(socket_path_.c_str());
    }
    ::close(fd_);  // releases the lock
  }
  FileInstanceLock(const FileInstanceLock&) = delete;
  FileInstanceLock& operator=(const FileInstanceLock&) = delete;

  Status listen() {
    // A socket left by an instance that crashed would make the bind fail.
    ::unlink(socket_path_.c_str());
    service_.reset(g_socket_service_new());
    GRef<GSocketAddress> addr(g_unix_socket_address_new(socket_path_.c_str()));
    GError* raw = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), addr.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                       nullptr, &raw)) {
      GErrorPtr e(raw);
      service_.reset();
      return err(error_text(e.get()));
    }
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_.get());
    return {};
  }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
    auto* self = static_cast<FileInstanceLock*>(data);
    // Only a process of the same user may bring the window forward.
    GError* raw = nullptr;
    GRef<GCredentials> cred(g_socket_get_credentials(g_socket_connection_get_socket(conn), &raw));
    if (!cred) {
      GErrorPtr e(raw);
      return TRUE;
    }
    if (g_credentials_get_unix_user(cred.get(), nullptr) != getuid()) return TRUE;
    self->app_.second_instance();
    return TRUE;
  }

  GtkShellApp& app_;
  int fd_;
  std::string socket_path_;
  GRef<GSocketService> service_;
};

void tell_first_instance(const std::string& socket_path) {
  GRef<GSocketClient> client(g_socket_client_new());
  GRef<GSocketAddress> addr(g_unix_socket_address_new(socket_path.c_str()));
  // The first instance may still be starting: give its socket a moment to appear.
  for (int attempt = 0; attempt < 40; ++attempt) {
    GRef<GSocketConnection> conn(
        g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(addr.get()), nullptr, nullptr));
    if (conn) {
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn.get()));
      g_output_stream_write_all(out, "activate\n", 9, nullptr, nullptr, nullptr);
      g_io_stream_close(G_IO_STREAM(conn.get()), nullptr, nullptr);
      return;
    }
    g_usleep(50 * 1000);
  }
}

}  // namespace

Result<std::unique_ptr<SingleInstanceLock>> claim_instance_lock(GtkShellApp& app,
                                                                const std::string& identifier) {
  GChars dir(g_build_filename(g_get_user_runtime_dir(), identifier.c_str(), nullptr));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0)
    return err("create " + std::string(dir.get()) + ": " + std::strerror(errno));
  struct stat st;
  if (::stat(dir.get(), &st) != 0 || st.st_uid != getuid())
    return err(std::string(dir.get()) + " does not belong to this user");
  GChars lock_path(g_build_filename(dir.get(), "instance.lock", nullptr));
  GChars socket_path(g_build_filename(dir.get(), "instance.sock", nullptr));

  int fd = ::open(lock_path.get(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return err("open " + std::string(lock_path.get()) + ": " + std::strerror(errno));
  // The lock dies with its process, so a crashed instance never blocks a new start.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK) return err("lock: " + std::string(std::strerror(e)));
    tell_first_instance(socket_path.get());
    return std::unique_ptr<SingleInstanceLock>();
  }
  auto lock = std::make_unique<FileInstanceLock>(app, fd, socket_path.get());
  if (Status s = lock->listen(); !s) log_line("[shell] single-instance socket: " + s.error());
  return std::unique_ptr<SingleInstanceLock>(std::move(lock));
}

}  // namespace shell::gtk

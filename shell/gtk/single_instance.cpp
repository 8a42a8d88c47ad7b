// One instance per user. A later launch hands its arguments and working folder to the first
// instance: over the session bus as the first instance's action "launch", or, without a usable
// bus, through a socket beside a lock file that the first instance holds for its whole life.
// Both files live in a folder of the user's runtime directory that only the user can enter.
#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

// Reads one launch message from a connection without blocking the event loop.
struct LaunchReader {
  GtkShellApp* app;
  GRef<GCancellable> cancel;  // cancelled when the lock goes away
  GRef<GSocketConnection> conn;
  std::string message;
  char buf[4096];
};

void read_launch(std::unique_ptr<LaunchReader> reader);

void on_launch_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LaunchReader> reader(static_cast<LaunchReader*>(data));
  ErrorSlot error;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error.out());
  if (n < 0 || g_cancellable_is_cancelled(reader->cancel.get())) return;
  if (n > 0) {
    reader->message.append(reader->buf, static_cast<std::size_t>(n));
    if (reader->message.size() <= kMaxLaunchMessage) read_launch(std::move(reader));
    return;
  }
  // The sender closed its end: the message is complete.
  if (auto launch = parse_launch_message(reader->message))
    reader->app->second_instance(launch->args, launch->cwd);
}

void read_launch(std::unique_ptr<LaunchReader> reader) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(reader->conn.get()));
  LaunchReader* raw = reader.release();
  g_input_stream_read_async(in, raw->buf, sizeof raw->buf, G_PRIORITY_DEFAULT, raw->cancel.get(),
                            on_launch_read, raw);
}

class FileInstanceLock final : public SingleInstanceLock {
 public:
  FileInstanceLock(GtkShellApp& app, int fd, std::string socket_path)
      : app_(app), fd_(fd), socket_path_(std::move(socket_path)), cancel_(g_cancellable_new()) {}
  ~FileInstanceLock() override {
    g_cancellable_cancel(cancel_.get());  // launches still being read are dropped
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
    // The socket appears under its name only once it listens: it is made under a name of its
    // own and renamed into place (over one a crashed instance left), so a later launch that
    // sees the name can connect at once.
    const std::string making = socket_path_ + ".new";
    ::unlink(making.c_str());
    service_.reset(g_socket_service_new());
    GRef<GSocketAddress> addr(g_unix_socket_address_new(making.c_str()));
    ErrorSlot error;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), addr.get(),
                                       G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr,
                                       nullptr, error.out())) {
      service_.reset();
      return err(error.text());
    }
    if (::rename(making.c_str(), socket_path_.c_str()) != 0) {
      const int e = errno;
      g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
      service_.reset();
      ::unlink(making.c_str());
      return err("rename " + making + ": " + std::strerror(e));
    }
    g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_.get());
    return {};
  }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
    auto* self = static_cast<FileInstanceLock*>(data);
    // Only a process of the same user may hand a launch over.
    ErrorSlot error;
    GRef<GCredentials> cred(
        g_socket_get_credentials(g_socket_connection_get_socket(conn), error.out()));
    if (!cred) return TRUE;
    if (g_credentials_get_unix_user(cred.get(), nullptr) != getuid()) return TRUE;
    auto reader = std::make_unique<LaunchReader>();
    reader->app = &self->app_;
    reader->cancel.reset(G_CANCELLABLE(g_object_ref(self->cancel_.get())));
    reader->conn.reset(G_SOCKET_CONNECTION(g_object_ref(conn)));
    read_launch(std::move(reader));
    return TRUE;
  }

  GtkShellApp& app_;
  int fd_;
  std::string socket_path_;
  GRef<GCancellable> cancel_;
  GRef<GSocketService> service_;
};

// How long a later launch waits for the first instance's socket to appear.
constexpr int kSocketWaitMs = 2000;

// An inotify watch of one folder for names that appear in it (created, or renamed into it).
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Waits until a name appears in the folder or `ms` pass. Without a watch (the system gave
  // none) it waits a short while instead, so the caller looks again.
  void wait(int ms) {
    if (fd_ < 0) {
      ::poll(nullptr, 0, std::min(ms, 50));
      return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char events[4096];
    while (::read(fd_, events, sizeof events) > 0) {
    }
  }

 private:
  int fd_;
};

// Writes a launch message to the first instance's socket; false when nobody answered.
bool send_over_socket(const std::string& socket_path, const std::string& message) {
  GRef<GSocketClient> client(g_socket_client_new());
  GRef<GSocketAddress> addr(g_unix_socket_address_new(socket_path.c_str()));
  // The first instance takes the lock before it listens: its socket may appear a moment later.
  // The watch is set before the first look, so a socket that appears in between is not missed.
  GChars folder(g_path_get_dirname(socket_path.c_str()));
  FolderWatch watch(folder.get());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSocketWaitMs);
  for (;;) {
    GRef<GSocketConnection> conn(
        g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(addr.get()), nullptr, nullptr));
    if (conn) {
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn.get()));
      bool sent =
          g_output_stream_write_all(out, message.data(), message.size(), nullptr, nullptr, nullptr);
      g_io_stream_close(G_IO_STREAM(conn.get()), nullptr, nullptr);
      return sent;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    watch.wait(static_cast<int>(left.count()));
  }
}

struct InstancePaths {
  std::string lock;
  std::string socket;
};

// The lock and socket paths in the user's own runtime folder of `identifier`; with `create`
// the folder is made when missing.
Result<InstancePaths> instance_paths(const std::string& identifier, bool create) {
  GChars dir(g_build_filename(g_get_user_runtime_dir(), identifier.c_str(), nullptr));
  if (create && g_mkdir_with_parents(dir.get(), 0700) != 0)
    return err("create " + std::string(dir.get()) + ": " + std::strerror(errno));
  struct stat st;
  if (::stat(dir.get(), &st) != 0) {
    if (errno == ENOENT && !create) return InstancePaths{};
    return err("stat " + std::string(dir.get()) + ": " + std::strerror(errno));
  }
  if (st.st_uid != getuid()) return err(std::string(dir.get()) + " does not belong to this user");
  GChars lock(g_build_filename(dir.get(), "instance.lock", nullptr));
  GChars socket(g_build_filename(dir.get(), "instance.sock", nullptr));
  return InstancePaths{lock.get(), socket.get()};
}

// Without a session bus: hands the launch over through the socket when the lock is held.
Result<bool> pass_through_lock(const std::string& identifier, const Launch& launch) {
  auto paths = instance_paths(identifier, false);
  if (!paths) return error_of(paths);
  if (paths->lock.empty()) return false;                     // no folder: no instance ever ran
  int fd = ::open(paths->lock.c_str(), O_RDWR | O_CLOEXEC);  // never created here
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return err("open " + paths->lock + ": " + std::strerror(errno));
  }
  // A shared lock is refused only while an instance holds its exclusive one.
  const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  const int e = errno;
  ::close(fd);
  if (free) return false;
  if (e != EWOULDBLOCK) return err("lock: " + std::string(std::strerror(e)));
  if (!send_over_socket(paths->socket, launch_message(launch)))
    return err("the running instance does not answer on " + paths->socket);
  return true;
}

GVariant* launch_variant(const Launch& launch) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("aay"));
  for (const auto& a : launch.args)
    g_variant_builder_add_value(&args, g_variant_new_bytestring(a.c_str()));
  return g_variant_new("(@aay^ay)", g_variant_builder_end(&args), launch.cwd.c_str());
}

}  // namespace

Launch this_launch(const std::vector<std::string>& args) {
  GChars cwd(g_get_current_dir());
  return Launch{args, cwd ? cwd.get() : ""};
}

std::optional<Launch> launch_from_variant(GVariant* parameter) {
  if (parameter == nullptr || !g_variant_is_of_type(parameter, G_VARIANT_TYPE(kLaunchActionType)))
    return std::nullopt;
  Launch launch;
  const GVariantPtr args(g_variant_get_child_value(parameter, 0));
  const gsize n = g_variant_n_children(args.get());
  for (gsize i = 0; i < n; ++i) {
    const GVariantPtr arg(g_variant_get_child_value(args.get(), i));
    launch.args.emplace_back(g_variant_get_bytestring(arg.get()));
  }
  const GVariantPtr cwd(g_variant_get_child_value(parameter, 1));
  launch.cwd = g_variant_get_bytestring(cwd.get());
  return launch;
}

StartupTokens take_startup_tokens() {
  StartupTokens t;
  if (const char* id = g_getenv("DESKTOP_STARTUP_ID"); id && *id) t.startup_id = id;
  if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN"); token && *token) {
    t.activation_token = token;
    // A token is good for one activation: programs this one starts must not inherit it.
    g_unsetenv("XDG_ACTIVATION_TOKEN");
  }
  return t;
}

namespace {

// The platform data of a launch handed over: the start-up id the first instance ends once it
// has acted, and on Wayland the activation token that lets it raise its window. GTK reads
// "desktop-startup-id" for both (on Wayland it activates the window with it); newer GLib also
// reads "activation-token".
GVariant* launch_platform_data(const StartupTokens& t, bool wayland) {
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  const std::string& id = wayland && !t.activation_token.empty() ? t.activation_token
                          : !t.startup_id.empty()                ? t.startup_id
                                                                 : t.activation_token;
  if (!id.empty())
    g_variant_builder_add(&platform, "{sv}", "desktop-startup-id",
                          g_variant_new_string(id.c_str()));
  if (!t.activation_token.empty()) {
    g_variant_builder_add(&platform, "{sv}", "activation-token",
                          g_variant_new_string(t.activation_token.c_str()));
  }
  return g_variant_builder_end(&platform);
}

// org.gtk.Actions.Activate of the action "launch" at the identifier's object path, as
// GApplication exports it. Never starts anything on the bus.
GVariant* call_launch(GDBusConnection* bus, const std::string& identifier, const Launch& launch,
                      const StartupTokens& tokens, bool wayland, GError** error) {
  std::string path = "/" + identifier;
  std::replace(path.begin(), path.end(), '.', '/');
  std::replace(path.begin(), path.end(), '-', '_');
  GVariantBuilder parameter;
  g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&parameter, "v", launch_variant(launch));
  return g_dbus_connection_call_sync(
      bus, identifier.c_str(), path.c_str(), "org.gtk.Actions", "Activate",
      g_variant_new("(sav@a{sv})", kLaunchAction, &parameter,
                    launch_platform_data(tokens, wayland)),
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, error);
}

}  // namespace

void send_launch_on_bus(GApplication* remote, const std::string& identifier, const Launch& launch,
                        const StartupTokens& tokens) {
  GDBusConnection* bus = g_application_get_dbus_connection(remote);
  if (!bus) return;
  const bool wayland = is_wayland_display(gdk_display_get_default());
  ErrorSlot error;
  GVariantPtr reply(call_launch(bus, identifier, launch, tokens, wayland, error.out()));
  if (!reply) log_line("[shell] hand the launch over: " + error.text());
}

Result<std::unique_ptr<SingleInstanceLock>> claim_instance_lock(GtkShellApp& app,
                                                                const std::string& identifier) {
  auto paths = instance_paths(identifier, true);
  if (!paths) return error_of(paths);
  int fd = ::open(paths->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return err("open " + paths->lock + ": " + std::strerror(errno));
  // The lock dies with its process, so a crashed instance never blocks a new start.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK) return err("lock: " + std::string(std::strerror(e)));
    (void)send_over_socket(paths->socket, launch_message(this_launch(app.args())));
    return std::unique_ptr<SingleInstanceLock>();
  }
  auto lock = std::make_unique<FileInstanceLock>(app, fd, paths->socket);
  if (Status s = lock->listen(); !s) log_line("[shell] single-instance socket: " + s.error());
  return std::unique_ptr<SingleInstanceLock>(std::move(lock));
}

}  // namespace shell::gtk

namespace shell {

Result<bool> pass_to_running_instance(const std::string& identifier,
                                      const std::vector<std::string>& args) {
  using namespace gtk;
  if (!g_application_id_is_valid(identifier.c_str()))
    return err("invalid application identifier \"" + identifier + "\"");
  const Launch launch = this_launch(args);
  ErrorSlot error;
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return pass_through_lock(identifier, launch);  // no usable session bus
  // The first instance's action "launch", with the launcher's start-up id, which the instance
  // then ends (no display here: the start-up id is preferred over a Wayland token).
  const GVariantPtr reply(call_launch(bus.get(), identifier, launch, take_startup_tokens(),
                                      /*wayland=*/false, error.out()));
  if (!reply) {
    // Nobody owns the identifier: no instance runs.
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN))
      return false;
    return err("reach the running instance: " + error.text());
  }
  return true;
}

}  // namespace shell

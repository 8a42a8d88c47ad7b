#include "engine/support/tray_support.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "shell/gtk/glib_ptr.h"

// POSIX leaves this declaration to the program. The spawned mock is given this environment, and
// with it any session bus address set there.
extern char** environ;

namespace tray_test {

namespace {

using VariantPtr = shell::gtk::GVariantPtr;
using shell::gtk::ErrorSlot;

// GLib hands out one shared session connection per process, so a filter added here sees the calls
// addressed to other users of that connection. A failed first attempt is kept too: the static then
// stays null and callers have to check for it.
GDBusConnection* shared_session() {
  // Held for the whole process, so the unique name stays the one the tray code uses.
  static GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return conn;
}

// An asynchronous call with the loop turning until the reply is in.
shell::Result<VariantPtr> call_raw(GDBusConnection* conn, const std::string& dest,
                                   const std::string& path, const std::string& iface,
                                   const std::string& method, GVariant* args) {
  // Helpers built on this pass conn_ unchecked, so a peer without a connection turns into an
  // ordinary error here.
  if (!conn) return shell::err("no bus connection");
  // Lives on the stack while GLib holds a pointer to it, so this function must not return before
  // the callback has set done.
  struct Pending {
    bool done = false;
    GVariant* reply = nullptr;
    ErrorSlot error;
  } pending;
  // No reply type is demanded, so a caller's g_variant_get format must match what the method
  // really returns. With NO_AUTO_START an absent service gives an error instead of being launched
  // by the bus.
  g_dbus_connection_call(
      conn, dest.c_str(), path.c_str(), iface.c_str(), method.c_str(), args, nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        // Finish gives either a reply or an error. Setting done last means the waiting loop finds
        // both fields settled.
        p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, p->error.out());
        p->done = true;
      },
      &pending);
  // The call carries its own 10 s timeout, so the callback always comes.
  while (!pending.done) g_main_context_iteration(nullptr, TRUE);
  if (pending.error) return shell::err(pending.error.text());
  return VariantPtr(pending.reply);
}

// Takes the arguments in GVariant text form. They must form a tuple, even for one argument:
// ('quit',) works where 'quit' is not a valid parameter list. Empty text sends the call with no
// arguments, and text that does not parse is reported without touching the bus.
shell::Result<VariantPtr> call_text(GDBusConnection* conn, const std::string& dest,
                                    const std::string& path, const std::string& iface,
                                    const std::string& method, const std::string& args) {
  GVariant* parsed = nullptr;
  if (!args.empty()) {
    ErrorSlot error;
    parsed = g_variant_parse(nullptr, args.c_str(), nullptr, nullptr, error.out());
    if (!parsed) return shell::err("bad arguments " + args + ": " + error.text());
  }
  return call_raw(conn, dest, path, iface, method, parsed);
}

// Turns a value into text that is easy to compare. Variants are unwrapped however deeply they are
// nested, and strings and object paths lose their quotes: a variant holding 'Quit' becomes Quit,
// whereas g_variant_print would keep the quotes. Types without a branch, such as arrays or
// unsigned numbers, are printed in GVariant text form without type prefixes.
std::string value_text(GVariant* v) {
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    VariantPtr inner(g_variant_get_variant(v));
    return value_text(inner.get());
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
    return g_variant_get_string(v, nullptr);
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) {
    return g_variant_get_boolean(v) ? "true" : "false";
  }
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) {
    return std::to_string(g_variant_get_int32(v));
  }
  gchar* printed = g_variant_print(v, FALSE);
  std::string out = printed;
  g_free(printed);
  return out;
}

// Decodes one menu entry and, by recursion, everything below it; an empty child array ends a
// branch. The result holds only copies, so it outlives the reply it came from.
MenuNode decode_node(GVariant* node) {
  // (ia{sv}av)
  MenuNode out;
  GVariant* props_raw = nullptr;
  GVariant* children_raw = nullptr;
  // The @ formats hand back new references to the two containers, which the pointers below take
  // over.
  g_variant_get(node, "(i@a{sv}@av)", &out.id, &props_raw, &children_raw);
  VariantPtr props(props_raw), children(children_raw);
  GVariantIter it;
  g_variant_iter_init(&it, props.get());
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // In this format the key is borrowed from props, while each value is a new reference that the
  // caller must drop. The owned wrapper does that on every round.
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    VariantPtr owned(value);
    out.props[key] = value_text(value);
  }
  g_variant_iter_init(&it, children.get());
  GVariant* child = nullptr;
  // The v format has already removed the variant wrapper, so child is the bare (ia{sv}av) tuple
  // that decode_node expects.
  while (g_variant_iter_next(&it, "v", &child)) {
    VariantPtr owned(child);
    out.children.push_back(decode_node(child));
  }
  return out;
}

}  // namespace

// Tests the condition before each turn of the loop, so a condition that already holds returns at
// once without dispatching anything. The condition runs many times and must tolerate that. The
// bound can be overrun by about one 20 ms tick plus whatever time the dispatched handlers take.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    // One last test at the deadline, so work finished by the final iteration still counts. With a
    // zero bound the condition is tested twice and the loop is not turned.
    if (std::chrono::steady_clock::now() >= deadline) return done();
    // A short timer keeps the blocking iteration from outliving the deadline.
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // The iteration may have been woken by something else with the timer still pending; destroying
    // it keeps stale timers from piling up in the context.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

// ------------------------------------------------------------------------------- TestApp

namespace {
// Lets code ask about autostart and get a plain "off", while attempts to change it fail, so a test
// leaves the user's login setup alone.
class NoAutostart final : public shell::Autostart {
 public:
  explicit NoAutostart(shell::App& app) : Autostart(app) {}

 private:
  shell::Status enable_impl() override { return shell::err("no autostart in tests"); }
  shell::Status disable_impl() override { return shell::err("no autostart in tests"); }
  shell::Result<bool> is_enabled_impl() override { return false; }
};
}  // namespace

// Records the constructing thread as the loop thread, so build the app on the thread that will
// turn the loop.
TestApp::TestApp() : loop_thread_(std::this_thread::get_id()) {
  config_.product_name = "Zelvio Drive";
  config_.identifier = "com.zelvio.zelvio-drive";
  // product_menu spells this version out as literal text in its "Version 2.0.6" row.
  config_.version = shell::SemVer{2, 0, 6, "", ""};
}

// Queues fn on the default main context, where it runs once on a later turn of the loop. Delayed
// posts are refused with false and fn is dropped unrun.
bool TestApp::post_impl(std::function<void()> fn, std::optional<std::chrono::milliseconds> delay) {
  if (delay) return false;
  auto box = std::make_unique<std::function<void()>>(std::move(fn));
  // GLib takes a plain pointer, so the function moves to the heap and the destroy callback frees
  // it, whether the source has run or is discarded first. Default priority puts it level with
  // ordinary events; the usual idle priority would let those go ahead of it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box.release(),
      [](gpointer data) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
      });
  return true;
}

// Like the window, tray, notification and URL hooks below, this answers with an error and does
// nothing, so code under test cannot start real programs.
shell::Status TestApp::spawn_impl(const std::string&, const std::vector<std::string>&) {
  return shell::err("no programs in tests");
}
shell::Result<shell::ProgramExit> TestApp::run_program_impl(const std::string&,
                                                            const std::vector<std::string>&,
                                                            const shell::ProgramLimits&) {
  return shell::err("no programs in tests");
}
// _Exit skips destructors and atexit handlers and need not flush stdio, so buffered test output is
// written out first.
void TestApp::end_process_impl(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}
// Blocks the calling thread until fn has run on the loop. Call it from a worker while another
// thread turns the loop: on the loop thread itself nothing would dispatch the post, and the wait
// would run into its 10 s limit.
shell::Status TestApp::carry_to_loop_impl(std::function<void()> fn) {
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool ran = false;
  };
  // Owned jointly with the posted closure, because the caller may give up after 10 s while the
  // closure is still queued and will touch the mutex later.
  auto done = std::make_shared<Done>();
  post([done, fn = std::move(fn)] {
    fn();
    // fn runs before the lock is taken. Setting ran under the mutex, and waiting on it as a
    // predicate, means a notification sent before the wait begins is not lost.
    std::lock_guard lock(done->m);
    done->ran = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->m);
  if (!done->cv.wait_for(lock, std::chrono::seconds(10), [&] { return done->ran; }))
    return shell::err("timed out waiting for the event loop");
  return {};
}
shell::Result<shell::Window*> TestApp::create_window_impl(shell::WindowSpec) {
  return shell::err("no windows in tests");
}
shell::Result<shell::TrayIcon*> TestApp::create_tray_impl(shell::TraySpec) {
  return shell::err("create trays with shell::gtk::create_tray_icon");
}
shell::Status TestApp::notify_impl(shell::NotificationSpec) {
  return shell::err("use shell::gtk::show_notification");
}
shell::Status TestApp::open_url_impl(const std::string&) {
  return shell::err("no opener in tests");
}
// Built on first use and then kept, so repeated calls return the same object, which lives as long
// as the app.
shell::Autostart& TestApp::autostart() {
  if (!autostart_) autostart_ = std::make_unique<NoAutostart>(*this);
  return *autostart_;
}
// Only names a path under the work directory; nothing is created here.
shell::Result<std::string> TestApp::app_data_dir_impl() {
  return work_dir() + "/appdata";
}
shell::Result<std::string> TestApp::downloads_dir_impl() {
  return work_dir() + "/Downloads";
}

// ------------------------------------------------------------------------------- mocks

std::string work_dir() {
  // Unset and empty are treated alike, and both fall back to /tmp.
  const char* w = std::getenv("ZELVIO_TEST_WORK");
  return w && *w ? w : "/tmp";
}

// Launches a dbusmock process and returns once bus_name has an owner. It gives null if the process
// cannot be spawned, exits early or does not claim the name in time. The log path goes to the mock
// with -l, and log() reads the same file back.
std::unique_ptr<MockService> MockService::start(const std::vector<std::string>& args,
                                                const std::string& bus_name,
                                                const std::string& log_path) {
  // The system python has dbusmock; one earlier on PATH may not.
  std::vector<std::string> argv_s = {"/usr/bin/python3", "-m", "dbusmock", "-l", log_path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv_s, so that vector must be complete before they
  // are taken and must not change until the spawn. The null entry ends the list.
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number directly and does not set errno.
  if (int rc = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ); rc != 0) {
    std::fprintf(stderr, "dbusmock: cannot start: %d\n", rc);
    return nullptr;
  }
  // Created before the wait, so that a mock that never takes its name is terminated and reaped by
  // the destructor on the way out.
  auto mock = std::make_unique<MockService>(pid, bus_name, log_path);
  bool exited = false;
  BusPeer peer;
  pump_until([&] {
    int status = 0;
    // A successful waitpid reaps the child, which can happen only once, so the result is kept in
    // exited. WNOHANG keeps this check from blocking the loop.
    if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
    return exited || peer.name_has_owner(bus_name);
  });
  if (exited) {
    // The child is already reaped and its pid may be reused, so stop() must not signal or wait for
    // it.
    mock->pid_ = -1;
    std::fprintf(stderr, "dbusmock for %s exited early\n", bus_name.c_str());
    return nullptr;
  }
  if (!peer.name_has_owner(bus_name)) {
    std::fprintf(stderr, "dbusmock for %s did not take its name\n", bus_name.c_str());
    return nullptr;
  }
  return mock;
}

// May be called repeatedly: pid_ becomes -1 after the first stop, and the destructor's call then
// does nothing.
void MockService::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  BusPeer peer;
  // The process can be gone a moment before the bus drops its name. Waiting here keeps the next
  // start with the same name from mistaking the old owner for its own mock.
  pump_until([&] { return !peer.name_has_owner(bus_name_); });
}

MockService::~MockService() {
  stop();
}

// Reads the file afresh on each call, so the text grows as the mock writes. A missing file gives
// an empty string.
std::string MockService::log() const {
  std::ifstream in(log_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::unique_ptr<MockService> start_watcher(const std::string& log_path) {
  return MockService::start(
      {"--template", ZELVIO_SOURCE_DIR "/tests/engine/support/tray_watcher_mock.py"},
      "org.kde.StatusNotifierWatcher", log_path);
}

// ------------------------------------------------------------------------------- BusPeer

BusPeer::BusPeer() {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return;
  // The message-bus flag makes GDBus introduce itself to the bus, which is what earns the
  // connection a unique name.
  conn_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
}

BusPeer::~BusPeer() {
  auto* conn = static_cast<GDBusConnection*>(conn_);
  if (!conn) return;
  // The subscription holds a bare pointer to this object, so it is removed before the connection
  // is closed.
  if (subscription_) g_dbus_connection_signal_unsubscribe(conn, subscription_);
  g_dbus_connection_close_sync(conn, nullptr, nullptr);
  g_object_unref(conn);
}

// Returns the whole reply tuple as GVariant text, so a single string comes back as ('abc',) and
// not as abc.
shell::Result<std::string> BusPeer::call(const std::string& dest, const std::string& path,
                                         const std::string& iface, const std::string& method,
                                         const std::string& args) {
  auto r = call_text(static_cast<GDBusConnection*>(conn_), dest, path, iface, method, args);
  if (!r) return shell::err(r.error());
  gchar* printed = g_variant_print(r->get(), FALSE);
  std::string out = printed;
  g_free(printed);
  return out;
}

// Unlike call, this strips the reply tuple and the variant around the value, but strings keep
// their quotes: 'Active' with the quotes included. Use string_property for the bare text.
shell::Result<std::string> BusPeer::property(const std::string& dest, const std::string& path,
                                             const std::string& iface, const std::string& name) {
  auto r =
      call_raw(static_cast<GDBusConnection*>(conn_), dest, path, "org.freedesktop.DBus.Properties",
               "Get", g_variant_new("(ss)", iface.c_str(), name.c_str()));
  if (!r) return shell::err(r.error());
  GVariant* inner = nullptr;
  g_variant_get(r->get(), "(v)", &inner);
  VariantPtr owned(inner);
  gchar* printed = g_variant_print(inner, FALSE);
  std::string out = printed;
  g_free(printed);
  return out;
}

shell::Result<std::string> BusPeer::string_property(const std::string& dest,
                                                    const std::string& path,
                                                    const std::string& iface,
                                                    const std::string& name) {
  auto r =
      call_raw(static_cast<GDBusConnection*>(conn_), dest, path, "org.freedesktop.DBus.Properties",
               "Get", g_variant_new("(ss)", iface.c_str(), name.c_str()));
  if (!r) return shell::err(r.error());
  GVariant* inner = nullptr;
  g_variant_get(r->get(), "(v)", &inner);
  VariantPtr owned(inner);
  return value_text(inner);
}

// Fetches a menu from parent downwards and decodes it into a Layout. The empty name list asks for
// all properties.
shell::Result<Layout> BusPeer::layout(const std::string& dest, const std::string& menu_path,
                                      int parent, int depth) {
  auto r = call_raw(static_cast<GDBusConnection*>(conn_), dest, menu_path, "com.canonical.dbusmenu",
                    "GetLayout",
                    g_variant_new("(ii@as)", parent, depth, g_variant_new_strv(nullptr, 0)));
  if (!r) return shell::err(r.error());
  Layout out;
  GVariant* node = nullptr;
  g_variant_get(r->get(), "(u@(ia{sv}av))", &out.revision, &node);
  VariantPtr owned(node);
  out.root = decode_node(node);
  return out;
}

// Reads the (width, height, bytes) entries in the order the item sends them. An empty vector means
// the property holds no pixmaps; a failed read is an error.
shell::Result<std::vector<BusPeer::Pixmap>> BusPeer::icon_pixmaps(const std::string& dest,
                                                                  const std::string& path) {
  auto r =
      call_raw(static_cast<GDBusConnection*>(conn_), dest, path, "org.freedesktop.DBus.Properties",
               "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
  if (!r) return shell::err(r.error());
  GVariant* inner = nullptr;
  g_variant_get(r->get(), "(v)", &inner);
  VariantPtr owned(inner);
  std::vector<Pixmap> out;
  GVariantIter it;
  g_variant_iter_init(&it, inner);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
    VariantPtr owned_bytes(bytes);
    gsize n = 0;
    // The pointer leads into the variant's own memory, so the bytes are copied while owned_bytes
    // is alive. With an element size of 1, n is the byte count.
    auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    out.push_back(Pixmap{w, h, std::vector<std::uint8_t>(data, data + n)});
  }
  return out;
}

// Asks the mock watcher for its record of registration calls and returns the first argument of
// each, in recorded order. Repeated registrations appear repeatedly. A failed query also gives an
// empty list, so emptiness alone does not show that the watcher was reachable.
std::vector<std::string> BusPeer::registered_items() {
  std::vector<std::string> out;
  auto r = call_raw(static_cast<GDBusConnection*>(conn_), "org.kde.StatusNotifierWatcher",
                    "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock", "GetMethodCalls",
                    g_variant_new("(s)", "RegisterStatusNotifierItem"));
  if (!r) return out;
  // (a(tav)): (timestamp, [args...])
  GVariant* calls_raw = nullptr;
  g_variant_get(r->get(), "(@a(tav))", &calls_raw);
  VariantPtr calls(calls_raw);
  GVariantIter it;
  g_variant_iter_init(&it, calls.get());
  guint64 stamp = 0;
  GVariant* args_raw = nullptr;
  while (g_variant_iter_next(&it, "(t@av)", &stamp, &args_raw)) {
    VariantPtr args(args_raw);
    if (g_variant_n_children(args.get()) > 0) {
      VariantPtr first(g_variant_get_child_value(args.get(), 0));
      out.push_back(value_text(first.get()));
    }
  }
  return out;
}

// Empties the mock's call record, so that a later registered_items shows only new registrations.
// Errors are ignored.
void BusPeer::clear_watcher_calls() {
  (void)call_raw(static_cast<GDBusConnection*>(conn_), "org.kde.StatusNotifierWatcher",
                 "/StatusNotifierWatcher", "org.freedesktop.DBus.Mock", "ClearCalls", nullptr);
}

// Follows one sender at a time: a second call replaces the earlier subscription, but signals
// already recorded are not cleared here. Recording happens in a main-context callback, so the loop
// must turn before a signal shows up.
void BusPeer::record_signals_from(const std::string& sender) {
  auto* conn = static_cast<GDBusConnection*>(conn_);
  if (!conn) return;
  if (subscription_) g_dbus_connection_signal_unsubscribe(conn, subscription_);
  subscription_ = g_dbus_connection_signal_subscribe(
      conn, sender.c_str(), nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* member,
         GVariant* params, gpointer self) {
        gchar* printed = g_variant_print(params, FALSE);
        static_cast<BusPeer*>(self)->add_signal(Signal{path, member, printed});
        g_free(printed);
      },
      this, nullptr);
  // Make sure the bus has the match rule before anything is sent.
  (void)call_raw(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetId", nullptr);
}

// Uses a blocking call that does not dispatch the default main context, so it can serve inside a
// pump_until condition without re-entering the loop. The bus daemon answers it, not this process.
// A failed call counts as no owner.
bool BusPeer::name_has_owner(const std::string& name) {
  auto* conn = static_cast<GDBusConnection*>(conn_);
  if (!conn) return false;
  VariantPtr reply(g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr));
  gboolean has = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &has);
  return has;
}

// Written by the filter on GDBus's thread and read by the test, so each access takes the mutex.
struct IncomingCalls::State {
  mutable std::mutex m;
  std::vector<std::string> members;
};

IncomingCalls::IncomingCalls() : state_(std::make_shared<State>()) {
  GDBusConnection* conn = shared_session();
  if (!conn) return;
  // Filters run on GDBus's own thread and may still run just after removal, so the state
  // is shared with the filter and released by GLib when the filter is gone.
  auto box = std::make_unique<std::shared_ptr<State>>(state_);
  // Recording starts here; calls that arrived earlier are not seen. The boxed shared_ptr gives the
  // filter its own share of the state.
  filter_ = g_dbus_connection_add_filter(
      conn,
      [](GDBusConnection*, GDBusMessage* msg, gboolean incoming, gpointer data) -> GDBusMessage* {
        if (incoming && g_dbus_message_get_message_type(msg) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
          const gchar* member = g_dbus_message_get_member(msg);
          auto& state = *static_cast<std::shared_ptr<State>*>(data);
          std::lock_guard lock(state->m);
          state->members.emplace_back(member ? member : "");
        }
        // Handing the message back lets normal dispatch go on; returning null would swallow the
        // call.
        return msg;
      },
      box.release(),
      [](gpointer data) {
        std::unique_ptr<std::shared_ptr<State>>(static_cast<std::shared_ptr<State>*>(data));
      });
}

IncomingCalls::~IncomingCalls() {
  // filter_ is zero when there was no session connection, and then there is nothing to remove.
  if (filter_) g_dbus_connection_remove_filter(shared_session(), filter_);
}

// Matches the member name exactly and ignores interface and path, so methods of the same name on
// different interfaces are counted together.
std::size_t IncomingCalls::count(const std::string& member) const {
  std::lock_guard lock(state_->m);
  return static_cast<std::size_t>(
      std::count(state_->members.begin(), state_->members.end(), member));
}

// Returns a copy made under the lock, so the caller can walk it while new calls arrive.
std::vector<std::string> IncomingCalls::all() const {
  std::lock_guard lock(state_->m);
  return state_->members;
}

// The unique name of the shared connection, which is where IncomingCalls listens. It is empty when
// there is no session bus.
std::string own_bus_name() {
  GDBusConnection* conn = shared_session();
  const gchar* name = conn ? g_dbus_connection_get_unique_name(conn) : nullptr;
  return name ? name : "";
}

// A fixed menu of ten rows, three of them separators with empty ids. The version row alone has
// false in its fourth field.
shell::Menu product_menu() {
  using K = shell::MenuItem::Kind;
  return {
      {K::Plain, "show", "Show Zelvio Drive", true, false},
      {K::Separator, "", "", true, false},
      {K::Check, "start-minimised", "Start Minimised", true, false},
      {K::Separator, "", "", true, false},
      {K::Plain, "extra:refresh", "Refresh", true, false},
      {K::Plain, "extra:sign-out", "Sign Out", true, false},
      {K::Separator, "", "", true, false},
      {K::Plain, "check-updates", "Check for Updates", true, false},
      {K::Plain, "version", "Version 2.0.6", false, false},
      {K::Plain, "quit", "Quit", true, false},
  };
}

}  // namespace tray_test

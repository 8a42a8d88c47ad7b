#include "shell/gtk/sandbox.h"

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>

#include "base/log.h"
#include "shell/gtk/glib_ptr.h"

namespace shell::gtk {
namespace {

constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// The first line of a program's complaint, for the diagnostic.
std::string first_line(const char* text) {
  std::string line = text ? text : "";
  if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  return line;
}

std::optional<std::string> probe() {
  // Inside a Flatpak the engine never starts bubblewrap itself: the Flatpak's own sandbox is
  // the one the web processes get.
  if (g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS))
    return std::string("the engine does not start it inside a Flatpak (/.flatpak-info)");
  if (!g_file_test(kBubblewrap, G_FILE_TEST_IS_EXECUTABLE))
    return std::string("bubblewrap (") + kBubblewrap + ") is not installed";
  if (!g_file_test(kDbusProxy, G_FILE_TEST_IS_EXECUTABLE))
    return std::string("xdg-dbus-proxy (") + kDbusProxy + ") is not installed";
  // The sandboxed web process reaches the session bus only through the proxy the engine starts
  // for it: without a bus to proxy it never comes up, and the engine ends the program.
  {
    ErrorSlot bus_error;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
    if (!bus) return "the session bus cannot be reached (" + bus_error.text() + ")";
  }
  // The namespaces the engine asks bubblewrap for: where the system refuses them (unprivileged
  // user namespaces switched off, a container without them), every web process would fail.
  const char* argv[] = {
      kBubblewrap,          "--ro-bind",         "/",  "/",         "--unshare-all",
      "--unshare-user-try", "--die-with-parent", "--", "/bin/true", nullptr};
  GChars err_text;
  gint status = 0;
  ErrorSlot error;
  char* err_raw = nullptr;
  const gboolean ran =
      g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                   nullptr, nullptr, &err_raw, &status, error.out());
  err_text.reset(err_raw);
  if (!ran) return "bubblewrap could not be started: " + error.text();
  if (!g_spawn_check_wait_status(status, nullptr)) {
    std::string why = first_line(err_text.get());
    return "bubblewrap cannot set up its namespaces" + (why.empty() ? "" : " (" + why + ")");
  }
  return std::nullopt;
}

}  // namespace

const std::optional<std::string>& sandbox_unavailable_reason() {
  static const std::optional<std::string> reason = probe();
  return reason;
}

void confine_web_processes(WebKitWebContext* context) {
  const auto& reason = sandbox_unavailable_reason();
  if (!reason) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    return;
  }
  static std::atomic<bool> told{false};
  if (!told.exchange(true)) {
    log_line("[shell] the web content sandbox cannot start: " + *reason +
             "; web pages run without it");
  }
}

}  // namespace shell::gtk

// The event loop's side of the threading contract: closures posted from any thread (at once or
// after a delay), the waits of workers for the loop, and what the loop fails when it stops;
// also the pump the tests turn the loop with.
#include <algorithm>
#include <limits>

#include "base/log.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {

struct GtkShellApp::Posted {
  GtkShellApp* app;
  std::function<void()> fn;
};

// ---------------------------------------------------------------- posting

bool GtkShellApp::post_impl(std::function<void()> fn,
                            std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard lock(post_mutex_);
  if (!accepting_) return false;
  auto item = std::make_unique<Posted>(Posted{this, std::move(fn)});
  Posted* raw = item.get();
  const guint id =
      delay ? g_timeout_add_full(G_PRIORITY_DEFAULT,
                                 static_cast<guint>(std::clamp<std::int64_t>(
                                     delay->count(), 0, std::numeric_limits<guint>::max())),
                                 run_posted, item.release(), drop_posted)
            : g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, item.release(), drop_posted);
  posted_[raw] = id;
  return true;
}

gboolean GtkShellApp::run_posted(gpointer data) {
  auto* item = static_cast<Posted*>(data);
  {
    std::lock_guard lock(item->app->post_mutex_);
    item->app->posted_.erase(item);
  }
  try {
    item->fn();
  } catch (const std::exception& e) {
    log_line(std::string("[shell] posted work failed: ") + e.what());
  } catch (...) {
    log_line("[shell] posted work failed");
  }
  return G_SOURCE_REMOVE;
}

void GtkShellApp::drop_posted(gpointer data) {
  std::unique_ptr<Posted> item(static_cast<Posted*>(data));
  std::lock_guard lock(item->app->post_mutex_);
  item->app->posted_.erase(item.get());
}

void GtkShellApp::stop_loop_services_impl() {
  if (portal_cancel_) g_cancellable_cancel(portal_cancel_.get());
  if (portal_sub_) {
    g_dbus_connection_signal_unsubscribe(portal_conn_.get(), portal_sub_);
    portal_sub_ = 0;
  }
  if (network_handler_) {
    g_signal_handler_disconnect(network_monitor_.get(), network_handler_);
    network_handler_ = 0;
  }
  std::map<Posted*, guint> pending;
  {
    std::lock_guard lock(post_mutex_);
    accepting_ = false;
    pending.swap(posted_);
  }
  // Closures that will never run are freed now (GLib would keep them forever).
  for (const auto& [item, id] : pending) g_source_remove(id);
  // Workers still waiting for the loop get their answer at once instead of at the bound.
  loop_ended();
}

// ---------------------------------------------------------------- loop driving for tests

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

}  // namespace shell::gtk

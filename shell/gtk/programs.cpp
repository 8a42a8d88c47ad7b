// Starting programs: spawn (not waited for) and run_program (waited for on the worker, with a
// bound and a stop request, its output captured).
#include <glib-unix.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <limits>
#include <stop_token>

#include "shell/gtk/internal.h"

namespace shell::gtk {

namespace {

// argv for GLib's spawn functions; the strings live as long as `words`.
std::vector<char*> argv_of(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

// ---------------------------------------------------------------- processes

Status GtkShellApp::spawn_impl(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  auto argv = argv_of(words);
  ErrorSlot error;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     error.out())) {
    return err(error.text());
  }
  return {};
}

namespace {

// One run_program wait. Its sources live on a context of the waiting worker's own: the child's
// exit, its output and the bound each wake that worker; a stop request wakes it too.
struct ProgramWait {
  int out_fd = -1;
  std::string output;
  bool exited = false;
  int wait_status = 0;
  bool bound_passed = false;
  std::atomic<bool> stopped{false};
};

// Takes what the program has written so far (the pipe does not block); false at its end.
bool take_output(ProgramWait& w) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(w.out_fd, buf, sizeof buf);
    if (n > 0) {
      const std::size_t room = kMaxProgramOutput - std::min(kMaxProgramOutput, w.output.size());
      w.output.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

void on_program_exit(GPid, gint wait_status, gpointer data) {
  auto* w = static_cast<ProgramWait*>(data);
  w->exited = true;
  w->wait_status = wait_status;
}

gboolean on_program_output(gint, GIOCondition, gpointer data) {
  return take_output(*static_cast<ProgramWait*>(data)) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean on_program_bound(gpointer data) {
  static_cast<ProgramWait*>(data)->bound_passed = true;
  return G_SOURCE_REMOVE;
}

GSourcePtr attach(GSource* source, GSourceFunc fn, ProgramWait& w, GMainContext* context) {
  g_source_set_callback(source, fn, &w, nullptr);
  g_source_attach(source, context);
  return GSourcePtr(source);
}

}  // namespace

Result<ProgramExit> GtkShellApp::run_program_impl(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  const ProgramLimits& limits) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  auto argv = argv_of(words);
  ErrorSlot error;
  GPid pid = 0;
  ProgramWait w;
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                nullptr, &pid, nullptr, limits.capture_output ? &w.out_fd : nullptr,
                                nullptr, error.out())) {
    return err(error.text());
  }
  if (w.out_fd >= 0) (void)g_unix_set_fd_nonblocking(w.out_fd, TRUE, nullptr);

  const GMainContextPtr context(g_main_context_new());
  GSourcePtr exit_watch =
      attach(g_child_watch_source_new(pid), G_SOURCE_FUNC(on_program_exit), w, context.get());
  GSourcePtr output_watch;
  if (w.out_fd >= 0) {
    output_watch =
        attach(g_unix_fd_source_new(w.out_fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR)),
               G_SOURCE_FUNC(on_program_output), w, context.get());
  }
  GSourcePtr bound_timer;
  if (limits.bound != kUnboundedWait) {
    bound_timer = attach(g_timeout_source_new(static_cast<guint>(std::clamp<std::int64_t>(
                             limits.bound.count(), 0, std::numeric_limits<guint>::max()))),
                         on_program_bound, w, context.get());
  }
  {
    std::stop_callback on_stop(limits.stop, [&w, ctx = context.get()] {
      w.stopped.store(true);
      g_main_context_wakeup(ctx);  // a wake-up before the wait starts is kept for it
    });
    while (!w.exited && !w.bound_passed && !w.stopped.load())
      g_main_context_iteration(context.get(), TRUE);
  }
  // An exit already seen but not yet dispatched (the program ended as the wait gave up) is
  // taken now: its status is answered, and nothing is left for the loop to reap.
  if (!w.exited) {
    output_watch.reset();
    (void)g_main_context_iteration(context.get(), FALSE);
  }
  // The exit watch reaped the program; what it wrote before it ended is still in the pipe.
  if (w.exited && w.out_fd >= 0) (void)take_output(w);
  exit_watch.reset();
  output_watch.reset();
  if (w.out_fd >= 0) ::close(w.out_fd);
  if (!w.exited) {
    // The program may be waiting on the user (an administrator prompt): it is asked to end
    // and reaped by the event loop whenever it does; nothing waits for it any longer.
    ::kill(pid, SIGTERM);
    g_child_watch_add(
        pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
    if (w.stopped.load()) return err(program + ": the wait was stopped");
    return err(
        program + " did not finish within " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limits.bound).count()) +
        " s");
  }
  g_spawn_close_pid(pid);
  if (WIFEXITED(w.wait_status)) return ProgramExit{WEXITSTATUS(w.wait_status), std::move(w.output)};
  if (WIFSIGNALED(w.wait_status))
    return err("ended by signal " + std::to_string(WTERMSIG(w.wait_status)));
  return err("ended abnormally");
}

}  // namespace shell::gtk

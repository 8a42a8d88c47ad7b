// Start at login: a desktop entry in the user's autostart folder.
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/platform.h"
#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

class DesktopAutostart final : public Autostart {
 public:
  explicit DesktopAutostart(GtkShellApp& app) : Autostart(app), app_(app) {}

 private:
  Status enable_impl() override {
    auto program = this_program();
    if (!program) return error_of(program);
    std::string path = entry_path();
    GChars dir(g_path_get_dirname(path.c_str()));
    // An existing folder counts as success, so only a real failure, such as a file in its place,
    // ends here.
    if (g_mkdir_with_parents(dir.get(), 0700) != 0)
      return err("create " + std::string(dir.get()) + ": " + std::strerror(errno));
    // Replaced whole: a crash never leaves the session starting a broken entry.
    return with_prefix(replace_file(path, entry_text(*program), 0644), path + ": ");
  }

  Status disable_impl() override {
    std::string path = entry_path();
    // A missing entry is already the wanted result, so disabling twice succeeds.
    if (g_unlink(path.c_str()) != 0 && errno != ENOENT)
      return err("remove " + path + ": " + std::strerror(errno));
    return {};
  }

  Result<bool> is_enabled_impl() override {
    std::string path = entry_path();
    GKeyFilePtr kf(g_key_file_new());
    ErrorSlot error;
    if (!g_key_file_load_from_file(kf.get(), path.c_str(), G_KEY_FILE_NONE, error.out())) {
      if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) return false;
      return err(error.text());
    }
    const char* g = "Desktop Entry";
    auto flag = [&](const char* key, bool fallback) {
      ErrorSlot missing;
      gboolean v = g_key_file_get_boolean(kf.get(), g, key, missing.out());
      return missing ? fallback : v != 0;
    };
    if (flag("Hidden", false) || !flag("X-GNOME-Autostart-enabled", true)) return false;
    // An entry left by an earlier install location would start nothing: point it here again.
    if (auto program = this_program(); program) {
      GChars exec(g_key_file_get_string(kf.get(), g, "Exec", nullptr));
      std::string want = desktop_exec_line(*program, args());
      if (!exec || want != exec.get()) (void)enable_impl();
    }
    return true;
  }

  std::vector<std::string> args() const {
    const Plugin* p = app_.plugin("autostart");
    return p ? p->autostart_args : std::vector<std::string>{};
  }
  std::string entry_path() const {
    std::string name = app_.config().identifier + ".desktop";
    GChars path(g_build_filename(g_get_user_config_dir(), "autostart", name.c_str(), nullptr));
    return path.get();
  }
  std::string entry_text(const std::string& program) const {
    return autostart_entry_text(app_.config().product_name, app_.config().identifier, program,
                                args());
  }
  // The installed program this process runs: never the " (deleted)" name an upgrade leaves on
  // the old file, never a program in a temporary folder.
  static Result<std::string> this_program() {
    ErrorSlot error;
    GChars exe(g_file_read_link("/proc/self/exe", error.out()));
    if (!exe) return err("program path: " + error.text());
    const char* runtime = g_get_user_runtime_dir();
    auto program = autostart_program_path(
        exe.get(), {"/tmp", "/var/tmp", "/dev/shm", g_get_tmp_dir(), runtime ? runtime : ""});
    if (!program) return program;
    if (!g_file_test(program->c_str(), G_FILE_TEST_IS_EXECUTABLE))
      return err("program path: " + *program + " is no longer there");
    return program;
  }

  GtkShellApp& app_;
};

}  // namespace

std::unique_ptr<Autostart> make_autostart(GtkShellApp& app) {
  return std::make_unique<DesktopAutostart>(app);
}

}  // namespace shell::gtk

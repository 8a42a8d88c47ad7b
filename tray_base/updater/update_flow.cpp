#include "tray_base/updater/update_flow.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/log.h"
#include "base/platform.h"
#include "tray_base/quit.h"
#include "tray_base/state.h"
#include "tray_base/updater/server_text.h"

namespace tray {
namespace {

constexpr const char* kInstallAction = "install";
// U+2014 EM DASH with a blank on each side, and U+2026 HORIZONTAL ELLIPSIS.
constexpr const char* kDash = " \u2014 ";
constexpr const char* kEllipsis = "\u2026";

void updater_log(const std::string& text) {
  shell::log_line("[updater] " + text);
}

// The found line is written where the download begins (a release build downloads only once
// the user has chosen Install), so it never claims a download that does not happen.
void log_found(shell::App& app, const updater::UpdateOffer& offer) {
  updater_log("found " + app.config().version_text() + " -> " +
              updater::shown_server_text(offer.version) + ", downloading" + kEllipsis);
}

void show_update_dialog(shell::App& app, const std::string& title, const std::string& text) {
  app.message_box(title, text);
}

void emit_updater_status(shell::App& app, const std::string& status,
                         const std::optional<std::string>& detail) {
  (void)app.emit("updater:status", updater_status(status, detail));
}

// The tray module's name for the application, or the product name without the tray state.
std::string display_name(shell::App& app) {
  if (auto state = app.state<TrayBaseState>()) return state->app_name;
  return app.config().product_name;
}

void set_quit_flag(shell::App& app, bool on) {
  if (auto flag = app.state<QuitFlag>()) flag->value.exchange(on);
}

// Starts the freshly installed program with the same arguments and ends this process.
void restart_application(shell::App& app) {
  const std::string program = shell::running_program_path();
  app.cleanup_before_exit();
  if (!program.empty()) (void)app.spawn(program, app.args());
  app.exit_process(0);
}

// Marks the install under way: a second one (another check's notification, an on-demand check
// that installs at once) must not start a second installer beside it.
struct InstallUnderWay {
  std::atomic<bool> busy{false};
};

std::shared_ptr<InstallUnderWay> install_under_way(shell::App& app) {
  static std::mutex creation;
  std::lock_guard lock(creation);
  auto state = app.state<InstallUnderWay>();
  if (!state) {
    state = std::make_shared<InstallUnderWay>();
    app.manage(state);
  }
  return state;
}

}  // namespace

shell::Json updater_status(const std::string& status, const std::optional<std::string>& detail) {
  shell::Json payload = shell::Json::object();
  payload["detail"] = detail ? shell::Json(*detail) : shell::Json(nullptr);
  payload["status"] = status;
  return payload;
}

void check_for_updates(shell::App& app, bool interactive, const UpdateFlowOptions& options) {
  const std::string name = display_name(app);
  const std::string running = app.config().version_text();
  const shell::Language& lang = app.config().language;
  const std::string check_title = name + kDash + lang.tr("Check for Updates");
  // The error's own text follows the translated sentence untranslated.
  const std::string could_not_check = lang.tr("Could not check for updates.") + "\n\n";

  updater::UpdaterOptions updater_options = options.updater;
  updater_options.stop = app.tasks().stop_token();
  auto created = updater::Updater::create(app.config().updater_settings, name, app.config().version,
                                          std::move(updater_options));
  if (!created) {
    const std::string& e = created.error();
    updater_log("unavailable: " + e);
    if (interactive) show_update_dialog(app, check_title, could_not_check + e);
    emit_updater_status(app, "error", e);
    return;
  }
  const updater::Updater& u = *created;

  if (interactive) emit_updater_status(app, "checking", std::nullopt);
  auto checked = u.check();
  if (!checked) {
    const std::string& e = checked.error();
    updater_log("check failed: " + e);
    if (interactive) show_update_dialog(app, check_title, could_not_check + e);
    emit_updater_status(app, "error", e);
    return;
  }
  if (!checked->has_value()) {
    if (interactive)
      show_update_dialog(
          app, name + kDash + lang.tr("Up to Date"),
          shell::format(lang.tr("You're running the latest version (%s)."), {running}));
    emit_updater_status(app, "uptodate", running);
    return;
  }

  const updater::UpdateOffer& offer = **checked;
  const std::string next = updater::shown_server_text(offer.version);
  const std::string available_title = name + kDash + lang.tr("Update Available");
  // TRANSLATORS: the first %s is the new version, the second the running one.
  const std::string available_text =
      shell::format(lang.tr("Version %s is available (you have %s)."), {next, running});
  if (!options.can_install.value_or(app.config().updater_settings.can_install)) {
    // Nothing is downloaded here; the found line is still the one trace of the release found.
    log_found(app, offer);
    if (interactive)
      show_update_dialog(
          app, available_title,
          available_text + "\n\n" + lang.tr("Install a release build to apply updates."));
    emit_updater_status(app, "available", offer.version);
    return;
  }

  // Installing asks for administrator rights: that prompt only ever follows the user's own
  // choice. A notification offers the update with an "Install" button; only where the
  // notification service shows no buttons does an on-demand check (the user's click on "Check
  // for Updates") go on to install at once.
  const bool actions = app.notification_actions_supported();
  if (interactive && !actions) {
    show_update_dialog(app, available_title,
                       available_text + "\n\n" + lang.tr("Downloading and installing") + kEllipsis);
    install_update(app, u, offer);
    return;
  }
  if (interactive)
    show_update_dialog(
        app, available_title,
        available_text + "\n\n" + lang.tr("Choose Install in the notification to install it."));
  emit_updater_status(app, "available", offer.version);
  shell::NotificationSpec spec;
  spec.title = available_title;
  spec.body = available_text;
  if (actions) {
    spec.actions = {{kInstallAction, lang.tr("Install")}};
    auto accepted = std::make_shared<std::atomic<bool>>(false);
    spec.on_action = [&app, u, offer, accepted](const std::string& id) {
      if (id != kInstallAction || accepted->exchange(true)) return;
      (void)app.tasks().start("update-install",
                              [&app, u, offer] { install_update(app, u, offer); });
    };
  } else {
    spec.body += "\n\n" + lang.tr("Choose Check for Updates in the tray menu to install it.");
  }
  (void)app.notify(std::move(spec));
}

void install_update(shell::App& app, const updater::Updater& u, const updater::UpdateOffer& offer) {
  const std::string name = display_name(app);
  const std::shared_ptr<InstallUnderWay> under_way = install_under_way(app);
  if (under_way->busy.exchange(true)) {
    updater_log("an update is being installed already");
    return;
  }
  struct Release {
    InstallUnderWay& state;
    ~Release() { state.busy.store(false); }
  } release{*under_way};
  // Just before this process ends: closing the window must no longer turn into a hide, the
  // cookie poll stops, and the session is saved as for a quit (the hook stays installed).
  auto before_exit = [&app] {
    set_quit_flag(app, true);
    run_before_quit_hook(app, false);
  };
  log_found(app, offer);
  auto installed = u.download_and_install(app, offer, before_exit);
  if (!installed) {
    const std::string& e = installed.error();
    updater_log("install failed: " + e);
    const shell::Language& lang = app.config().language;
    show_update_dialog(app, name + kDash + lang.tr("Update Failed"),
                       lang.tr("Could not install the update.") + "\n\n" + e);
    emit_updater_status(app, "error", e);
    return;
  }
  // The package manager has replaced the program; start the new one.
  before_exit();
  restart_application(app);
}

bool check_due(std::int64_t last_check, std::int64_t now) {
  // A clock set back before the last check would otherwise hold the next one off for as long.
  return now < last_check ||
         now - last_check >=
             std::chrono::duration_cast<std::chrono::seconds>(kCheckInterval).count();
}

std::chrono::milliseconds wait_before_next_look(std::int64_t last_check, std::int64_t now) {
  if (check_due(last_check, now)) return std::chrono::milliseconds(0);
  const std::chrono::seconds left = kCheckInterval - std::chrono::seconds(now - last_check);
  return std::min<std::chrono::milliseconds>(left, kWakeInterval);
}

void update_loop(shell::App& app, const UpdateFlowOptions& options) {
  while (true) {
    check_for_updates(app, false, options);
    // Counted on the wall clock, so time the machine spent asleep counts; the short naps
    // notice the due time soon after a wake-up.
    const std::int64_t last = app.clock().unix_seconds();
    std::int64_t now = last;
    while (!check_due(last, now)) {
      if (!app.tasks().sleep_for(wait_before_next_look(last, now))) return;
      now = app.clock().unix_seconds();
    }
  }
}

void start_update_thread(shell::App& app) {
  start_update_thread(app, UpdateFlowOptions());
}

void start_update_thread(shell::App& app, UpdateFlowOptions options) {
  (void)app.tasks().start("updater",
                          [&app, options = std::move(options)] { update_loop(app, options); });
}

void start_interactive_check(shell::App& app) {
  start_interactive_check(app, UpdateFlowOptions());
}

void start_interactive_check(shell::App& app, UpdateFlowOptions options) {
  (void)app.tasks().start("update-check", [&app, options = std::move(options)] {
    check_for_updates(app, true, options);
  });
}

}  // namespace tray

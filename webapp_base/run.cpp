#include "webapp_base/run.h"

#include <memory>

#include "base/log.h"

#include "tray_base/quit.h"
#include "tray_base/state.h"
#include "tray_base/tray.h"
#include "tray_base/window.h"
#include "webapp_base/error_page.h"
#include "webapp_base/host_preference.h"
#include "webapp_base/main_window.h"
#include "webapp_base/session.h"
#include "webapp_base/shortcuts.h"

namespace webapp {
namespace {

tray::TrayBaseConfig tray_config(const ProductRecord& product, const shell::Language& lang) {
  tray::TrayBaseConfig c;
  c.app_name = product.title;
  c.extra_menu_items = {{"refresh", lang.tr("Refresh")}, {"sign-out", lang.tr("Sign Out")}};
  c.settings_defaults = {{"opacity", shell::Json(1.0)}};
  c.show_hide_items = false;
  c.always_on_top_item = false;
  return c;
}

}  // namespace

shell::Status setup(shell::App& app, const ProductRecord& product) {
  app.manage(std::make_shared<ServiceDomains>(product.domains));
  if (auto s = tray::init_tray_base(app, tray_config(product, app.config().language)); !s) return s;
  init_session(app);
  init_error_page_retry(app);

  // Reads the stored host preference, so it must follow init_tray_base, whose module keeps the
  // settings.
  auto start_url = std::make_shared<SharedStartUrl>(choose_start_url(app, product.startUrl));
  app.manage(start_url);
  // A copy: the restore task navigates to this address even if the shared host changes meanwhile.
  std::string chosen = start_url->get();

  auto window = create_main_window(app, product.title, start_url);
  if (!window) return shell::error_of(window);

  if (auto s = tray::build_tray(app, product.title); !s) return s;

  tray::apply_startup_settings(app);
  tray::pin_full_opacity(app);
  tray::apply_frameless_style(app);
  apply_stored_zoom(app);

  shell::App* a = &app;
  // exit_persistence skips its save once the quit flag is set, so a quit that sets it first relies
  // on this hook.
  tray::set_before_quit_hook(app, [a] { persist_main_cookies(*a); });

  // Without this task nothing would take the window from its loading page to the service, so a
  // failure ends the process.
  if (auto s = start_session_restore(app, **window, chosen); !s) {
    shell::log_line("[zelvio] failed to start the session-restore task: " + s.error());
    app.exit_process(kStartFailureStatus);
  }

  app.listen("tray:action", [a](const std::string& payload) { on_tray_action(*a, payload); });
  return {};
}

void on_run_event(shell::App& app, shell::RunEvent& event) {
  if (event.kind == shell::RunEvent::Kind::ExitRequested && event.exit_request) {
    // Unless the quit flag is set, the first request is held while a task saves the cookies; that
    // task sets the flag, and its own request_exit(0) then passes through here unheld.
    exit_persistence(app, *event.exit_request);
  }
}

void assemble(shell::Builder& builder, ProductRecord product) {
  tray::register_tray_plugins(builder);
  builder.plugin(shell::Plugin{"notification", {}, {}});
  builder.setup([product = std::move(product)](shell::App& app) { return setup(app, product); });
  builder.on_window_event(tray::on_main_window_event);
  builder.on_window_event(on_shortcut_event);
}

int run(shell::Builder& builder, ProductRecord product, shell::BuildConfig config) {
  assemble(builder, std::move(product));
  auto app = builder.build(std::move(config));
  if (!app) {
    shell::log_line("[zelvio] error while building the application: " + app.error());
    return kStartFailureStatus;
  }
  return builder.run(on_run_event);
}

}  // namespace webapp

// Prints, as the program builds them, what the Chromium layer puts into that engine: the main
// window's page scripts in the program's order (each with whether it runs in every frame and the
// text the Windows backend registers for it), the window's user agent and size, the built-in
// pages as the web view serves them, and the error page's address for a refused load of each
// address given. One JSON object on standard output, in the language named:
//   chromium_page_dump <language code> <scratch folder> [<address to retry>...]
// The main window's description comes from the program's own webapp::main_window_spec, built
// on the in-memory shell (nothing is shown; the scratch folder takes its data folder).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/build_config.h"
#include "common/product.h"
#include "shell/fake/fake_shell.h"
#include "shell/seam/backend_rules.h"
#include "shell/shell.h"
#include "webapp_base/host_preference.h"
#include "webapp_base/main_window.h"
#include "webapp_base/session.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: chromium_page_dump <language code> <scratch folder> [<address>...]\n",
               stderr);
    return 2;
  }
  const shell::Language lang = shell::Language::named(argv[1]);
  const std::string folder = argv[2];
  shell::BuildConfig config = zelvio::make_build_config(lang);

  shell::Json out = shell::Json::object();
  auto builder = std::make_unique<shell::fake::FakeBuilder>();
  builder->before_setup([&folder](shell::fake::FakeApp& app) { app.set_app_data_dir(folder); });
  builder->setup([&out](shell::App& app) -> shell::Status {
    webapp::init_session(app);
    app.manage(std::make_shared<webapp::ServiceDomains>(test_product::domains()));
    auto start = std::make_shared<webapp::SharedStartUrl>(test_product::product().startUrl);
    const shell::WindowSpec spec = webapp::main_window_spec(app, "Zelvio Drive", start);
    shell::Json scripts = shell::Json::array();
    for (const shell::UserScript& s : spec.scripts) {
      scripts.push_back(
          {{"source", s.source},
           {"all_frames", s.all_frames},
           {"registered", s.all_frames ? s.source : shell::top_frame_only_script(s.source)}});
    }
    out["scripts"] = scripts;
    out["user_agent"] = spec.user_agent;
    out["width"] = spec.width;
    out["height"] = spec.height;
    return {};
  });
  const shell::Result<shell::App*> app = builder->build(config);
  if (!app.ok()) {
    std::fprintf(stderr, "chromium_page_dump: %s\n", app.error().c_str());
    return 1;
  }

  shell::Json pages = shell::Json::object();
  for (const auto& [path, html] : config.page_assets) pages[path] = html;
  out["pages"] = pages;
  shell::Json errors = shell::Json::object();
  for (int i = 3; i < argc; ++i) {
    shell::LoadFailure failure;
    failure.url = argv[i];
    failure.reason = "The server refused the connection. The service may be down.";
    errors[argv[i]] = shell::error_page_address(failure, lang);
  }
  out["error_pages"] = errors;
  out["page_origin"] = shell::first_page_address("");
  const std::string text = out.dump(1);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

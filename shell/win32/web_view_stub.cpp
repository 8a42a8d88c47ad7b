// The web view of a build without a web engine: the window stays usable (shown, moved,
// destroyed) and every page call fails with one clear text.
#include "shell/win32/web_view.h"

namespace shell::win32 {

namespace {

// Gives windows a view that keeps no state: the window's calls do nothing, and page calls answer
// with this text, either as the returned Status or through the reply handed in. Making the view
// still succeeds, so a window is created as usual and meets the error only when it asks for a
// page.
constexpr char kNoEngine[] = "this build has no web engine";

class NoEngineView final : public HostedWebView {
 public:
  NoEngineView(App& app, std::string label) : HostedWebView(app, std::move(label), {}) {}

  void set_bounds(const RECT&) override {}
  void set_visible(bool) override {}
  void focus() override {}
  void close() override {}

 private:
  Status navigate_impl(const std::string&) override { return err(kNoEngine); }
  Status evaluate_script_impl(const std::string&) override { return err(kNoEngine); }
  void evaluate_script_result_impl(const std::string&, EngineReply<std::string> reply) override {
    reply(err(kNoEngine));
  }
  std::string url_impl() override { return {}; }
  void cookies_impl(EngineReply<std::vector<Cookie>> reply) override { reply(err(kNoEngine)); }
  void delete_cookie_impl(const Cookie&, EngineReply<void> reply) override {
    reply(err(kNoEngine));
  }
  void clear_browsing_data_impl(EngineReply<void> reply) override { reply(err(kNoEngine)); }
  // The refusal is the returned Status alone; the reply stays uncalled, so a caller that got an
  // error must not wait for it.
  Status set_cookies_impl(std::vector<CookieWrite>,
                          EngineReply<std::vector<CookieWriteOutcome>>) override {
    return err(kNoEngine);
  }
  Status set_zoom_impl(double) override { return err(kNoEngine); }
  std::uint64_t cookie_generation_impl() const override { return 0; }
  void show_error_page_impl(const std::string&) override {}  // no load ever fails
};

}  // namespace

// Takes only the label from `spec`: its hooks are dropped and the view gets an empty set.
Result<std::unique_ptr<HostedWebView>> make_web_view(const WebViewSite& site,
                                                     const WindowSpec& spec) {
  return std::unique_ptr<HostedWebView>(std::make_unique<NoEngineView>(*site.app, spec.label));
}

}  // namespace shell::win32

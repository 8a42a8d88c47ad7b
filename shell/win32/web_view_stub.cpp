// The web view of a build without a web engine: the window stays usable (shown, moved,
// destroyed) and every page call fails with one clear text.
#include "shell/win32/web_view.h"

namespace shell::win32 {

namespace {

constexpr char kNoEngine[] = "this build has no web engine";

class NoEngineView final : public HostedWebView {
 public:
  explicit NoEngineView(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  Status navigate(const std::string&) override { return err(kNoEngine); }
  Status evaluate_script(const std::string&) override { return err(kNoEngine); }
  Result<std::string> evaluate_script_result(const std::string&) override { return err(kNoEngine); }
  std::string url() override { return {}; }
  Result<std::vector<Cookie>> cookies() override { return err(kNoEngine); }
  Status delete_cookie(const Cookie&) override { return err(kNoEngine); }
  Status clear_browsing_data() override { return err(kNoEngine); }
  CookieWriteAnswer set_cookies(const std::vector<CookieWrite>&,
                                std::chrono::milliseconds) override {
    CookieWriteAnswer a;
    a.failure = CookieWriteAnswer::Failure::NotStarted;
    a.reason = kNoEngine;
    return a;
  }
  Status set_zoom(double) override { return err(kNoEngine); }
  std::uint64_t cookie_generation() const override { return 0; }

  void set_bounds(const RECT&) override {}
  void set_visible(bool) override {}
  void focus() override {}
  void close() override {}

 private:
  std::string label_;
};

}  // namespace

Result<std::unique_ptr<HostedWebView>> make_web_view(const WebViewSite&, const WindowSpec& spec) {
  return std::unique_ptr<HostedWebView>(std::make_unique<NoEngineView>(spec.label));
}

}  // namespace shell::win32

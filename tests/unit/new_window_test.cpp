#include "webapp_base/new_window.h"

#include <gtest/gtest.h>

#include <string>

#include "common/product.h"

namespace {

using Kind = webapp::NewWindowStep::Kind;

// Where the request came from, as the engine tells it.
enum class Frame { Main, Sub, Untold };

shell::NavigationRequest request(const std::string& url, Frame frame, bool click) {
  return {.url = url,
          .main_frame = frame == Frame::Main,
          .user_gesture = click,
          .frame_known = frame != Frame::Untold};
}

struct Case {
  const char* address;
  Frame frame;
  bool click;
  Kind kind;
};

TEST(DecideNewWindow, TheUsersClickInTheMainFrameDecides) {
  const std::string action = "https://www.zelvio.com/__zelvio_win_chrome__/minimize";
  const std::string china = "https://www.zelvio.com.cn/zelviodrive";
  const std::string sign_in = "https://account.corvane.com/signin?x=1";
  const std::string foreign = "https://example.org/help";
  const std::string mail = "mailto:a@example.org";
  const Case cases[] = {
      // Action addresses: only a click in the main frame (or where the frame is untold).
      {action.c_str(), Frame::Main, true, Kind::ChromeAction},
      {action.c_str(), Frame::Untold, true, Kind::ChromeAction},
      {action.c_str(), Frame::Sub, true, Kind::Nothing},
      {action.c_str(), Frame::Main, false, Kind::Nothing},
      {action.c_str(), Frame::Untold, false, Kind::Nothing},
      {action.c_str(), Frame::Sub, false, Kind::Nothing},
      // The service's other host and the vendor's sign-in: the same.
      {china.c_str(), Frame::Main, true, Kind::SignInWindow},
      {china.c_str(), Frame::Untold, true, Kind::SignInWindow},
      {china.c_str(), Frame::Sub, true, Kind::Nothing},
      {china.c_str(), Frame::Main, false, Kind::Nothing},
      {china.c_str(), Frame::Untold, false, Kind::Nothing},
      {sign_in.c_str(), Frame::Main, true, Kind::SignInWindow},
      {sign_in.c_str(), Frame::Untold, true, Kind::SignInWindow},
      {sign_in.c_str(), Frame::Sub, true, Kind::Nothing},
      {sign_in.c_str(), Frame::Untold, false, Kind::Nothing},
      // Foreign addresses go to the system on a click, from any frame.
      {foreign.c_str(), Frame::Main, true, Kind::HandOff},
      {foreign.c_str(), Frame::Sub, true, Kind::HandOff},
      {foreign.c_str(), Frame::Untold, true, Kind::HandOff},
      {foreign.c_str(), Frame::Main, false, Kind::Nothing},
      {foreign.c_str(), Frame::Sub, false, Kind::Nothing},
      {foreign.c_str(), Frame::Untold, false, Kind::Nothing},
      {mail.c_str(), Frame::Untold, true, Kind::HandOff},
      {mail.c_str(), Frame::Untold, false, Kind::Nothing},
      // A blank page opens nowhere, clicked or not.
      {"about:blank", Frame::Main, true, Kind::Nothing},
      {"about:blank#blocked", Frame::Untold, true, Kind::Nothing},
      {"about:blank", Frame::Sub, false, Kind::Nothing},
      // No address at all, unclicked.
      {"", Frame::Untold, false, Kind::Nothing},
  };
  for (const Case& c : cases) {
    const auto step =
        webapp::decide_new_window(request(c.address, c.frame, c.click), test_product::domains());
    EXPECT_EQ(step.kind, c.kind) << c.address << " frame " << static_cast<int>(c.frame) << " click "
                                 << c.click;
    EXPECT_EQ(step.action, step.kind == Kind::ChromeAction ? "minimize" : "") << c.address;
  }
}

}  // namespace

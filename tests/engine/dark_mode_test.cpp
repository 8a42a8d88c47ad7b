// Dark mode by the desktop's preference in the real engine: a stand-in portal on the private
// session bus says "prefer dark" before the program starts and then switches; the page's
// prefers-color-scheme follows, live.
#include "engine/page_scripts_fixture.h"
#include "engine/support/tray_support.h"

namespace {

using pagetest::wait_for;

constexpr const char* kDark = "matchMedia('(prefers-color-scheme: dark)').matches";

void set_color_scheme(unsigned scheme) {
  // A process of its own: this thread must not turn the program's event loop.
  const std::string cmd =
      "gdbus call --session --dest org.freedesktop.portal.Desktop --object-path "
      "/org/freedesktop/portal/desktop --method org.freedesktop.portal.Settings.SetColorScheme " +
      std::to_string(scheme) + " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(DarkMode, ThePageFollowsTheDesktopsPreference) {
  // The portal said "dark" before the window was made.
  EXPECT_TRUE(wait_for(kDark));
  set_color_scheme(0);  // no preference: the theme's own (light here)
  EXPECT_TRUE(wait_for(std::string("!") + kDark));
  set_color_scheme(1);
  EXPECT_TRUE(wait_for(kDark));
  set_color_scheme(2);  // prefer light
  EXPECT_TRUE(wait_for(std::string("!") + kDark));
}

}  // namespace

int main(int argc, char** argv) {
  auto portal = tray_test::MockService::start(
      {"--template", ZELVIO_SOURCE_DIR "/tests/engine/support/portal_settings_mock.py"},
      "org.freedesktop.portal.Desktop", tray_test::work_dir() + "/portal.log");
  if (!portal) return 1;
  return pagetest::run(argc, argv, pagetest::Options{});
}

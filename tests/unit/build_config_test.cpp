// The build-time configuration: its values and the built-in start page.
#include <gtest/gtest.h>

#include "app/build_config.h"
#include "shell/config.h"
#include "tray_base/updater/minisign.h"
#include "tray_base/updater/update_flow.h"

namespace {

// The configuration is built on the first call and then shared by the tests that use it. It is
// handed out as const, so one test cannot change what another sees.
const shell::BuildConfig& config() {
  static const shell::BuildConfig c = zelvio::make_build_config();
  return c;
}

// Each character adds six bits to val, and bits counts how far past a full byte the buffer is,
// starting at -8. For "TW", T is 19 and gives bits -2; W is 22 and gives val 1238 and bits 4, so
// 1238 >> 4 = 77, the letter M, comes out.
std::string base64_decode(const std::string& in) {
  static const std::string chars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    if (c == '=') break;
    auto pos = chars.find(c);
    // A character outside the alphabet, a line break included, gives an empty result, which the
    // caller's size check then reports.
    if (pos == std::string::npos) return {};
    val = (val << 6) + static_cast<int>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

TEST(BuildConfig, HoldsTheProductsValues) {
  const auto& c = config();
  EXPECT_EQ(c.product_name, "Zelvio Drive");
  EXPECT_EQ(c.version_text(), "2.0.6");
  EXPECT_EQ(c.version.major, 2u);
  EXPECT_EQ(c.package_name, "zelvio-drive");
  EXPECT_TRUE(c.identifier.ends_with(".zelvio-drive"));
  EXPECT_EQ(c.description, "Zelvio Drive for Windows");
  EXPECT_EQ(c.bundle_icons.size(), 5u);
  ASSERT_TRUE(c.default_window_icon.has_value());
  EXPECT_EQ(c.default_window_icon->width, 32);
  // 32 pixels a row at 4 bytes each is 128 bytes, so 4096 bytes make 32 rows.
  EXPECT_EQ(c.default_window_icon->rgba.size(), 4096u);
  EXPECT_FALSE(c.content_security_policy.has_value());
  // ASSERT stops the test here, because the next lines index the first endpoint.
  ASSERT_EQ(c.updater_settings.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater_settings.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater_settings.endpoints[0].ends_with("/releases/latest/download/latest.json"));
  EXPECT_EQ(c.updater_settings.install_mode, "passive");
  // The trusted key: base64 of a 114-byte minisign public-key file of two lines.
  EXPECT_EQ(c.updater_settings.pubkey.size(), 152u);
  std::string key_file = base64_decode(c.updater_settings.pubkey);
  // The size is asserted first because a failed decode gives an empty string, on which back() is
  // undefined. 114 bytes are 38 groups of three, hence 152 characters and no padding.
  ASSERT_EQ(key_file.size(), 114u);
  EXPECT_EQ(key_file.find('\n'), 56u);
  EXPECT_EQ(key_file.back(), '\n');
  // The parser takes the key still in base64, as the configuration holds it, not the decoded
  // key_file.
  EXPECT_TRUE(tray::updater::parse_public_key(c.updater_settings.pubkey).ok());
}

TEST(BuildConfig, ServesTheLoadingPageForEveryLocalPath) {
  const auto& c = config();
  // This answer is the reference that the other paths are compared with below.
  std::string_view page = shell::page_asset_for(c, "/index.html");
  EXPECT_EQ(page.size(), 455u);
  // The page is checked byte for byte, CRLF line ends included. Converting them to LF would break
  // both this search and the size above.
  EXPECT_NE(page.find("<html lang=\"en\" dir=\"ltr\">\r\n"), std::string_view::npos);
  EXPECT_NE(page.find("<title>Zelvio Drive</title>"), std::string_view::npos);
  EXPECT_NE(page.find("Loading Zelvio Drive\xE2\x80\xA6"), std::string_view::npos);
  EXPECT_NE(page.find("#f5f5f7"), std::string_view::npos);
  EXPECT_NE(page.find("#1d1d1f"), std::string_view::npos);
  EXPECT_EQ(page.find("<script"), std::string_view::npos);
  for (const char* path : {"index.html", "/", "", "/some/deep/path", "/missing.html", "/a/"}) {
    EXPECT_EQ(shell::page_asset_for(c, path), page) << path;
  }
}

// Only a build configured with ZELVIO_RELEASE_BUILD installs the updates it finds; every other
// build only reports them. Holds in any build: the expectation comes from the build's own option.
TEST(BuildSwitch, ReleaseBuildMayInstallOtherBuildsMayNot) {
  // The macro has to expand to a number, since it is compared with 0.
  EXPECT_EQ(zelvio::make_build_config().updater_settings.can_install,
            ZELVIO_TEST_RELEASE_BUILD != 0);
}

}  // namespace

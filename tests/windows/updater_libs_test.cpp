// The updater's libraries in the Windows build, under Wine: libsodium checks signatures made by
// the real minisign tool, libzip unpacks archives written by Python (names reaching the disk as
// the same UTF-16 names, unsafe names refused before anything is written), and libcurl with
// Schannel fetches from a loopback HTTPS server whose authority only the test trusts. The
// material comes from make_fixtures.sh, run on the build machine.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "base/file.h"
#include "base/platform_windows.h"
#include "tray_base/updater/http.h"
#include "tray_base/updater/installer.h"
#include "tray_base/updater/minisign.h"

namespace {

namespace fs = std::filesystem;
using namespace tray::updater;
using shell::win::to_wide;

const std::string kFixtures = ZELVIO_BINARY_DIR "/test-fixtures";

std::string fixture(const std::string& name) {
  auto text = shell::read_file(kFixtures + "/" + name);
  EXPECT_TRUE(text.ok()) << name << ": " << (text ? "" : text.error());
  return text ? *text : std::string();
}

std::string text_if_any(const std::string& path) {
  auto text = shell::read_file(path);
  return text ? *text : std::string();
}

std::vector<std::uint8_t> fixture_bytes(const std::string& name) {
  const std::string text = fixture(name);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(WinUpdaterLibs, MinisignSignaturesOfTheRealTool) {
  const std::string key = fixture("release.pub.b64");
  auto package = fixture_bytes("package.exe");
  for (const char* sig : {"prehashed.minisig.b64", "legacy.minisig.b64"}) {
    auto s = verify_minisign(package, fixture(sig), key);
    ASSERT_TRUE(s.ok()) << sig << ": " << s.error();
    EXPECT_EQ(*s, "timestamp:0\tfile:package.exe\tversion:2.1.0");
  }
  auto flipped = package;
  flipped[3] ^= 1;
  const struct {
    const char* name;
    std::vector<std::uint8_t> data;
    std::string sig;
    std::string error;
  } refused[] = {
      {"flipped byte", flipped, fixture("prehashed.minisig.b64"),
       "The signature verification failed"},
      {"flipped byte (legacy)", flipped, fixture("legacy.minisig.b64"),
       "The signature verification failed"},
      {"another key", package, fixture("other.minisig.b64"),
       "The signature was created with a different key than the one provided"},
  };
  for (const auto& c : refused) {
    auto s = verify_minisign(c.data, c.sig, key);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
  }
}

class WinUnpack : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = shell::create_private_folder("", "zelvio-unpack-test-");
    ASSERT_TRUE(made.ok()) << made.error();
    root = *made;
    out = root + "\\out";
    ASSERT_TRUE(fs::create_directory(wide(out)));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(wide(root), ec);
  }
  static fs::path wide(const std::string& utf8) { return fs::path(*to_wide(utf8)); }
  std::string root, out;
};

TEST_F(WinUnpack, UnpacksUnderTheSameUtf16Names) {
  // "données/设置.EXE": the first entry with an installer's extension, in any case.
  const std::string folder =
      "donn\xC3\xA9"
      "es";
  const std::string name = "\xE8\xAE\xBE\xE7\xBD\xAE.EXE";
  auto r = unpack_installer(fixture_bytes("good.zip"), out, {"exe", "msi"});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, out + "/" + folder + "/" + name);
  const fs::path on_disk = wide(out) / wide(folder) / wide(name);
  EXPECT_TRUE(fs::is_regular_file(on_disk));
  EXPECT_EQ(text_if_any(*r), "installer");
  EXPECT_EQ(text_if_any(out + "\\later.exe"), "other");
  EXPECT_EQ(text_if_any(out + "\\readme.txt"), "r");

  fs::create_directory(wide(root + "\\none"));
  auto none = unpack_installer(fixture_bytes("none.zip"), root + "\\none", {"exe"});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "the update archive holds no installer");
}

TEST_F(WinUnpack, RefusesEntriesOutsideTheFolderBeforeWritingAnything) {
  for (const char* zip : {"parent.zip", "backslash.zip", "drive.zip"}) {
    auto r = unpack_installer(fixture_bytes(zip), out, {"exe"});
    ASSERT_FALSE(r.ok()) << zip;
    EXPECT_NE(r.error().find("unsafe entry name"), std::string::npos) << r.error();
    EXPECT_TRUE(fs::is_empty(wide(out))) << zip;
  }
  EXPECT_FALSE(fs::exists(wide(root + "\\evil.exe")));
  EXPECT_FALSE(fs::exists(L"C:\\evil.exe"));
}

TEST(WinUpdaterLibs, HttpsAddressesByCurlsParser) {
  for (const char* yes :
       {"https://example.com/x", "HTTPS://example.com", "https://127.0.0.1:8443/"})
    EXPECT_TRUE(is_https_url(yes)) << yes;
  for (const char* no :
       {"http://example.com/", "https://", "ftp://example.com/", "example.com", "", "file:///C:/x"})
    EXPECT_FALSE(is_https_url(no)) << no;
}

// The loopback HTTPS server of https_fixture.sh, started for this test by ctest.
class WinHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string port_text = fixture("https.port");
    ASSERT_FALSE(port_text.empty()) << "the HTTPS server is not running";
    base = "https://localhost:" + port_text.substr(0, port_text.find_first_of("\r\n"));
    limits.ca_file = kFixtures + "/ca.pem";
    limits.connect_timeout = std::chrono::seconds(30);
  }
  shell::Result<HttpResponse> get(const std::string& path, std::stop_token stop = {}) const {
    return http_get(base + path, "*/*", "zelvio-test", limits, stop);
  }
  std::string base;
  HttpLimits limits;
};

TEST_F(WinHttps, FetchesThroughSchannelWithTheGivenAuthority) {
  auto r = get("/files/hello.txt");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "hello from the loopback");

  // Any status is a response.
  auto missing = get("/files/missing.txt");
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->status, 404);

  // Bodies beyond the cap are refused while they arrive.
  limits.max_body_bytes = 5;
  auto large = get("/files/hello.txt");
  ASSERT_FALSE(large.ok());
  EXPECT_NE(large.error().find("larger than 5 bytes"), std::string::npos) << large.error();
}

TEST_F(WinHttps, RefusesWhatItMustNotTrust) {
  const std::string port = base.substr(base.rfind(':') + 1);
  const std::string plain = "http://localhost:" + port + "/files/hello.txt";
  const struct {
    const char* name;
    std::string url;
    std::string ca_file;
  } cases[] = {
      // Schannel checks the chain against the given authority alone. (Without a CA file the
      // system's store decides, which Wine's Schannel does not consult: only Windows shows
      // that the test's authority is refused there.)
      {"another authority", base + "/files/hello.txt", kFixtures + "/stranger.pem"},
      // The name is checked: this libcurl's Schannel code matches DNS names only, so the
      // certificate's IP address entry is never taken (the product uses host names alone).
      {"an address instead of the name", "https://127.0.0.1:" + port + "/files/hello.txt",
       limits.ca_file},
      {"plain http", plain, limits.ca_file},
      {"a redirect to plain http", base + "/redirect-http/files/hello.txt", limits.ca_file},
  };
  for (const auto& c : cases) {
    HttpLimits l = limits;
    l.ca_file = c.ca_file;
    auto r = http_get(c.url, "*/*", "zelvio-test", l, {});
    ASSERT_FALSE(r.ok()) << c.name << ": status " << r->status;
    EXPECT_EQ(r.error().rfind("error sending request for url (", 0), 0u) << r.error();
  }
}

TEST_F(WinHttps, StopEndsARequestInFlight) {
  std::stop_source stop;
  auto pending = std::async(std::launch::async, [&] { return get("/hang", stop.get_token()); });
  // Once the server has the request, the application shuts down.
  const std::string log = kFixtures + "/www/requests.log";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (text_if_any(log).find("GET /hang") == std::string::npos) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the request never reached the server";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop.request_stop();
  auto r = pending.get();
  EXPECT_FALSE(r.ok());
}

}  // namespace

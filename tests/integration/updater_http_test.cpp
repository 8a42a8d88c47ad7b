// The updater component against a real HTTPS server on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <future>

#include "integration/support/https_server.h"
#include "tray_base/updater/updater.h"

namespace {

using namespace tray::updater;
using namespace updater_test;
using std::chrono::seconds;

// Expected when endpoints answered only with an error status, as for a lone 404 or 500. If an
// earlier endpoint failed in transport or sent an invalid manifest, that failure is reported
// instead.
constexpr const char* kNoManifest = "Could not fetch a valid release JSON from the remote";

// Builds a release JSON with a single platform entry, whose key linux-x86_64 matches the target
// set in options(). The arguments are pasted in unescaped, so a quote or backslash in one would
// break the JSON; versions, server URLs and base64 text hold neither.
std::string manifest(const std::string& version, const std::string& url, const std::string& sig) {
  return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-12-01T10:00:00Z",)" +
         R"("platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":")" + sig + R"("}}})";
}

// Both servers, the keys and the served files are made once and shared by the whole suite. A test
// builds an Updater with make() and then either asks it to check() a served manifest or hands it
// an offer() built by hand. The servers' request logs are shared too, so a test that reads one has
// to find its own request in it.
class UpdaterHttp : public ::testing::Test {
 protected:
  // The order matters: a file must be served before it is signed, because sign_file works on its
  // path on disk, and app.deb.sig must exist before it is read back into the manifests.
  static void SetUpTestSuite() {
    server_ = new HttpsServer();
    // Serves the same package over plain HTTP, so that a test can show from its log that no
    // request ever reached it.
    plain_ = new HttpsServer(/*tls=*/false);
    keys_ = new ScratchDir();
    key_ = new MinisignKey(make_key(*keys_, "release"));
    other_ = new MinisignKey(make_key(*keys_, "other"));
    // A Debian package (by its first bytes), signed by the release key and by another key.
    const std::string deb = "!<arch>\ndebian-binary   2.0\n" + std::string(100000, 'd');
    server_->put("app.deb", deb);
    plain_->put("app.deb", deb);
    // Signed as the release recipe signs: the trusted comment names the file and version.
    auto as_released = [](const std::string& file, const std::string& version) {
      // For app.deb and 2.1.0 the comment reads "timestamp:0", "file:app.deb" and "version:2.1.0",
      // separated by tabs. The updater compares the file and version fields with the offer.
      return SignOptions{false, "timestamp:0\tfile:" + file + "\tversion:" + version};
    };
    const std::string deb_path = server_->file_path("app.deb");
    server_->put("app.deb.sig",
                 base64(sign_file(*key_, deb_path, as_released("app.deb", "2.1.0"))));
    server_->put("app.deb.othersig",
                 base64(sign_file(*other_, deb_path, as_released("app.deb", "2.1.0"))));
    // Same key and same bytes as app.deb.sig, so the signature itself holds and only the version
    // named in the trusted comment can get it refused. The renamed one below does the same for the
    // file name.
    server_->put("app.deb.oldsig",
                 base64(sign_file(*key_, deb_path, as_released("app.deb", "2.0.5"))));
    server_->put("app.deb.renamedsig",
                 base64(sign_file(*key_, deb_path, as_released("tool.deb", "2.1.0"))));
    // Signed with the default options, so the trusted comment does not name the file and version.
    server_->put("app.deb.plainsig", base64(sign_file(*key_, deb_path)));
    // Replaces the byte at offset 500, which lies in the run of 'd' after the 28-byte header. The
    // length stays 100028, so only the content differs from what was signed.
    server_->put("flipped.deb", deb.substr(0, 500) + "e" + deb.substr(501));
    server_->put("text.bin", "just some text");
    server_->put("text.bin.sig", base64(sign_file(*key_, server_->file_path("text.bin"),
                                                  as_released("text.bin", "2.1.0"))));
    // Refused by the Linux target and accepted by the Windows one, although the signature is
    // genuine in both cases.
    server_->put("setup.exe", "MZ\x90 windows installer");
    server_->put("setup.exe.sig", base64(sign_file(*key_, server_->file_path("setup.exe"),
                                                   as_released("setup.exe", "2.1.0"))));
    const std::string sig = read_file(server_->file_path("app.deb.sig"));
    server_->put("newer.json", manifest("2.1.0", server_->url("/files/app.deb"), sig));
    // Equal to the installed 2.0.6 that make() passes in, so a check finds nothing newer. The
    // signature made for 2.1.0 does not matter here, as nothing is downloaded from this manifest.
    server_->put("same.json", manifest("2.0.6", server_->url("/files/app.deb"), sig));
    server_->put("bad.json",
                 R"({"version":"2.1.0","pub_date":"tomorrow","url":"u","signature":"s"})");
  }
  // Deletes in the reverse order of creation, so the keys go before the scratch directory they
  // were made in.
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete keys_;
    delete plain_;
    delete server_;
  }

  // Gives manifests and downloads the same short time limits and the test authority, without which
  // the server's certificate is refused. The total of 8 s is below the 10 s allowed for
  // connecting, so the total is what bounds a request.
  static UpdaterOptions options() {
    UpdaterOptions o;
    for (HttpLimits* l : {&o.manifest_limits, &o.download_limits}) {
      l->ca_file = server_->ca_file();
      l->connect_timeout = seconds(10);
      l->low_speed_time = seconds(2);
      l->total_timeout = seconds(8);
    }
    // 65536 bytes, the figure quoted in the error for the endless body. Only manifests get this
    // cap, since the package of 100028 bytes would not fit under it.
    o.manifest_limits.max_body_bytes = 64 * 1024;
    o.target = Target{"linux", "x86_64", "deb"};
    return o;
  }

  // Trusts the release key alone, which is why a signature made with other_ must be refused.
  static shell::UpdaterSettings settings(std::vector<std::string> endpoints) {
    shell::UpdaterSettings s;
    s.endpoints = std::move(endpoints);
    s.pubkey = key_->pubkey_base64;
    return s;
  }

  // The installed version is fixed at 2.0.6: 2.1.0 counts as newer and 2.0.6 does not. The default
  // options() is evaluated at each call, so it reads server_ after the suite has set it up.
  static Updater make(std::vector<std::string> endpoints, UpdaterOptions o = options()) {
    auto u = Updater::create(settings(std::move(endpoints)), "Zelvio Drive",
                             *shell::SemVer::parse("2.0.6"), std::move(o));
    EXPECT_TRUE(u.ok()) << u.error();
    return std::move(u).value();
  }

  // Builds the offer directly instead of through check(), so that a test can pair any file with
  // any signature. The version is 2.1.0 throughout. The signature file must exist, while the
  // package need not: missing.deb leads to a 404.
  static UpdateOffer offer(const std::string& file, const std::string& sig_file) {
    UpdateOffer o;
    o.version = "2.1.0";
    o.download_url = server_->url("/files/" + file);
    o.signature = read_file(server_->file_path(sig_file));
    return o;
  }

  // A port on 127.0.0.1 where nothing listens.
  static std::string closed_url() {
    // The address is zeroed, so the bind asks for port 0 and the kernel picks a free one, which
    // getsockname reads back. The socket never listens and is closed before the URL is used, so a
    // connection to that port is refused.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/latest.json";
  }

  // Pointers rather than objects, so that construction waits for SetUpTestSuite instead of
  // happening when the program loads.
  static HttpsServer* server_;
  static HttpsServer* plain_;
  static ScratchDir* keys_;
  static MinisignKey* key_;
  static MinisignKey* other_;
};
HttpsServer* UpdaterHttp::server_ = nullptr;
HttpsServer* UpdaterHttp::plain_ = nullptr;
ScratchDir* UpdaterHttp::keys_ = nullptr;
MinisignKey* UpdaterHttp::key_ = nullptr;
MinisignKey* UpdaterHttp::other_ = nullptr;

// One insecure endpoint spoils the whole list, even behind a valid https one, and text that is not
// a URL gets the same error as a wrong scheme.
TEST_F(UpdaterHttp, CreateRefusesBadSettings) {
  const auto v = *shell::SemVer::parse("2.0.6");
  struct Case {
    shell::UpdaterSettings s;
    std::string error;
  } cases[] = {
      {settings({}), "Updater does not have any endpoints set."},
      {settings({"http://127.0.0.1/latest.json"}),
       "The configured updater endpoint must use a secure protocol like `https`."},
      {settings({server_->url("/x"), "ftp://h/latest.json"}),
       "The configured updater endpoint must use a secure protocol like `https`."},
      {settings({"not a url"}),
       "The configured updater endpoint must use a secure protocol like `https`."},
  };
  cases[0].s.endpoints.clear();
  for (const auto& c : cases) {
    auto u = Updater::create(c.s, "Zelvio Drive", v, options());
    ASSERT_FALSE(u.ok()) << c.error;
    EXPECT_EQ(u.error(), c.error);
  }
  // Starts from settings that are otherwise valid and breaks one field, so the refusal can only
  // come from that field. The same goes for the install mode below.
  auto no_key = settings({server_->url("/x")});
  no_key.pubkey.clear();
  EXPECT_FALSE(Updater::create(no_key, "Zelvio Drive", v, options()).ok());
  auto bad_mode = settings({server_->url("/x")});
  bad_mode.install_mode = "loud";
  EXPECT_FALSE(Updater::create(bad_mode, "Zelvio Drive", v, options()).ok());
}

// Endpoints are asked in order. An error status, a failed transport or an invalid manifest moves
// on to the next one, while a 204 ends the check with nothing newer. If none answers, a remembered
// failure takes precedence over the general message.
TEST_F(UpdaterHttp, CheckAnswersByStatusAndBody) {
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    int outcome;             // 1 offer, 0 nothing newer, -1 error
    std::string error = "";  // start of the error text
  } cases[] = {
      {"200 newer", {server_->url("/files/newer.json")}, 1},
      {"200 same version", {server_->url("/files/same.json")}, 0},
      {"204", {server_->url("/status/204")}, 0},
      {"404", {server_->url("/status/404")}, -1, kNoManifest},
      {"500", {server_->url("/status/500")}, -1, kNoManifest},
      {"https redirect", {server_->url("/redirect/files/newer.json")}, 1},
      {"redirect to http is not followed",
       {server_->url("/redirect-http/files/newer.json")},
       -1,
       "error sending request for url"},
      {"invalid manifest",
       {server_->url("/files/bad.json")},
       -1,
       "invalid value for `pub_date`: input contains invalid characters"},
      {"certificate not for this host name",
       {"https://localhost:" + std::to_string(server_->port()) + "/files/newer.json"},
       -1,
       "error sending request for url"},
      {"nothing listening", {closed_url()}, -1, "error sending request for url"},
      {"404 then newer: the second endpoint answers",
       {server_->url("/status/404"), server_->url("/files/newer.json")},
       1},
      {"failed transport then 404: the remembered failure",
       {closed_url(), server_->url("/status/404")},
       -1,
       "error sending request for url"},
      {"invalid manifest then 404: the remembered failure",
       {server_->url("/files/bad.json"), server_->url("/status/404")},
       -1,
       "invalid value for"},
      {"204 stops the check", {server_->url("/status/204"), server_->url("/files/newer.json")}, 0},
  };
  for (const auto& c : cases) {
    auto r = make(c.endpoints).check();
    if (c.outcome < 0) {
      ASSERT_FALSE(r.ok()) << c.name;
      // Compares only the beginning, because the rest of the text can vary, for example with the
      // port in the URL.
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.name << ": " << r.error();
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->has_value(), c.outcome == 1) << c.name;
    if (r->has_value()) {
      // Every case that yields an offer reads newer.json, so the expected version and address are
      // the same for all of them.
      EXPECT_EQ((*r)->version, "2.1.0");
      EXPECT_EQ((*r)->download_url, server_->url("/files/app.deb"));
    }
  }
}

// The same address gives an offer in other tests; apart from the longer limits, only the authority
// file is missing here.
TEST_F(UpdaterHttp, TheServerTrustedOnlyThroughTheTestAuthority) {
  UpdaterOptions o = options();
  o.manifest_limits.ca_file.clear();  // the system's authorities do not know the test CA
  // Limits of its own, long enough for loading the system's store on a busy machine: the answer
  // is the certificate's refusal, not a timeout.
  o.manifest_limits.connect_timeout = seconds(300);
  o.manifest_limits.total_timeout = seconds(300);
  o.manifest_limits.low_speed_time = seconds(300);
  auto r = make({server_->url("/files/newer.json")}, o).check();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("error sending request for url", 0), 0u) << r.error();
  // A timeout would start with the same words, so the cause has to be looked for as well.
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
}

TEST_F(UpdaterHttp, RequestCarriesHeadersAndFilledPlaceholders) {
  // Stored under the name that the filled-in address must produce. A placeholder left open or
  // filled wrongly would lead to a 404 and fail the check.
  server_->put("linux-x86_64-2.0.6-deb.json", read_file(server_->file_path("same.json")));
  // Mixes literal braces with their percent-encoded form, %7B and %7D, because both spellings must
  // be filled in.
  auto r = make({server_->url(
                    "/files/{{target}}-{{arch}}-%7B%7Bcurrent_version%7D%7D-{{bundle_type}}.json")})
               .check();
  ASSERT_TRUE(r.ok()) << r.error();
  const std::string log = server_->requests();
  auto at = log.find("GET /files/linux-x86_64-2.0.6-deb.json\n");
  ASSERT_NE(at, std::string::npos) << log;
  // Cuts out this one request, up to the next GET, so that headers of other requests cannot
  // satisfy the test. If it is the last in the log, find gives npos, and the huge length is cut
  // off at the end of the string.
  auto block = log.substr(at, log.find("GET ", at + 1) - at);
  EXPECT_NE(block.find("Accept: application/json\n"), std::string::npos) << block;
  EXPECT_NE(block.find("User-Agent: zelvio-updater/2.0.6\n"), std::string::npos) << block;
}

// Update requests follow the standard proxy environment, as the web engine follows the
// system's proxy: through a recording proxy, unless no_proxy names the host.
TEST_F(UpdaterHttp, FollowsTheProxyEnvironment) {
  ScratchDir dir;
  const std::string log = dir / "proxy.log";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // The child's standard output becomes the pipe, through which the proxy reports its port. The
  // child also asks for SIGTERM when its parent ends, so an aborted test leaves no proxy behind.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string script =
        std::string(ZELVIO_SOURCE_DIR) + "/tests/integration/support/connect_proxy.py";
    ::execl("/usr/bin/python3", "python3", script.c_str(), log.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its own writing end by now, so if the child exits without printing a
  // port, the read meets end of file instead of blocking. Reading the port also makes the test
  // wait until the proxy has announced it.
  FILE* f = ::fdopen(out[0], "r");
  int port = 0;
  ASSERT_TRUE(f && std::fscanf(f, "%d", &port) == 1);
  std::fclose(f);

  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  auto through = make({server_->url("/files/newer.json")}).check();
  ::setenv("no_proxy", "127.0.0.1", 1);
  auto direct = make({server_->url("/files/same.json")}).check();
  ::unsetenv("no_proxy");
  ::unsetenv("https_proxy");
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);

  // Asserted only after the variables are unset and the proxy is gone: a failed ASSERT returns at
  // once and would otherwise leave the proxy settings in place for later tests.
  ASSERT_TRUE(through.ok()) << through.error();
  EXPECT_TRUE(through->has_value());
  ASSERT_TRUE(direct.ok()) << direct.error();
  // Exact equality shows both halves: the first check went through the proxy once, and the second,
  // covered by no_proxy, left no line.
  EXPECT_EQ(read_file(log), "CONNECT 127.0.0.1:" + std::to_string(server_->port()) + " HTTP/1.1\n");
}

TEST_F(UpdaterHttp, StalledOrEndlessServersEndInBoundedTime) {
  // A socket that accepts connections in the kernel but never speaks TLS.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // With a backlog the kernel completes the TCP handshake by itself, so connecting succeeds and
  // the client is left waiting for the TLS answer.
  ASSERT_EQ(::listen(silent, 8), 0);
  socklen_t len = sizeof a;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string silent_url =
      "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/latest.json";

  struct Case {
    const char* name;
    std::string url;
    std::string error_part;
  } cases[] = {
      {"no TLS answer", silent_url, "error sending request for url"},
      {"no HTTP answer", server_->url("/hang"), "error sending request for url"},
      {"endless body", server_->url("/endless"), "the response is larger than 65536 bytes"},
      {"endless trickle", server_->url("/trickle"), "error sending request for url"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto r = make({c.url}).check();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
    // The configured limits are 10 s to connect, 2 s of stall and 8 s in all: bounded by the
    // 8 s, with room for a busy machine.
    EXPECT_LT(took, seconds(25)) << c.name;
  }
  ::close(silent);
}

TEST_F(UpdaterHttp, TwoChecksAtOnceAreIndependent) {
  // The check on the silent server has limits far beyond anything this test waits for; it ends
  // when asked to stop, as at shutdown.
  std::stop_source stop;
  UpdaterOptions patient = options();
  patient.manifest_limits.low_speed_time = seconds(3600);
  patient.manifest_limits.total_timeout = seconds(3600);
  patient.stop = stop.get_token();
  // The lambda holds its own copy of the options, including the stop token, which still refers to
  // the source above.
  auto slow = std::async(std::launch::async,
                         [patient] { return make({server_->url("/hang")}, patient).check(); });
  auto quick = std::async(std::launch::async,
                          [] { return make({server_->url("/files/newer.json")}).check(); });
  auto q = quick.get();
  // The quick check answers while the other still waits on its silent server.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ASSERT_TRUE(q.ok()) << q.error();
  EXPECT_TRUE(q->has_value());
  // Must come before slow.get(), which would otherwise wait for a limit of an hour.
  stop.request_stop();
  auto s = slow.get();
  EXPECT_FALSE(s.ok());
}

TEST_F(UpdaterHttp, DownloadsVerifiesAndWritesTheInstaller) {
  ScratchDir temp;
  auto u = make({server_->url("/files/newer.json")});
  // Returns the package bytes only after the signature and the names in its trusted comment have
  // been checked. Nothing is on disk until write_installer is called.
  auto package = u.download_verified(offer("app.deb", "app.deb.sig"));
  ASSERT_TRUE(package.ok()) << package.error();
  EXPECT_EQ(*package, bytes(read_file(server_->file_path("app.deb"))));
  auto path = u.write_installer(*package, temp.path(), "2.1.0");
  ASSERT_TRUE(path.ok()) << path.error();
  std::filesystem::path p(*path);
  EXPECT_EQ(p.filename(), "Zelvio Drive-2.1.0-installer.deb");
  // The installer sits in a directory of its own, one level below the given one. Only the start of
  // that directory's name is compared.
  EXPECT_EQ(p.parent_path().parent_path(), temp.path());
  EXPECT_EQ(p.parent_path().filename().string().rfind("Zelvio Drive-2.1.0-updater-", 0), 0u);
  EXPECT_EQ(bytes(read_file(*path)), *package);

  const std::string log = server_->requests();
  // Searches backwards for the latest request, as the log covers the whole suite and may hold
  // earlier downloads of the same file.
  auto at = log.rfind("GET /files/app.deb\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(log.find("Accept: application/octet-stream\n", at), std::string::npos);
}

TEST_F(UpdaterHttp, RefusedDownloadsWriteNothing) {
  ScratchDir temp;
  auto u = make({server_->url("/files/newer.json")});
  // Each case differs from the accepted pair in one respect. The flipped package also has another
  // file name than its signature states, yet the error is about the signature, so the bytes are
  // judged before the names.
  struct Case {
    const char* name;
    UpdateOffer offer;
    std::string error;
  } cases[] = {
      {"signed by another key", offer("app.deb", "app.deb.othersig"),
       "The signature was created with a different key than the one provided"},
      {"a flipped byte in the package", offer("flipped.deb", "app.deb.sig"),
       "The signature verification failed"},
      {"404", offer("missing.deb", "app.deb.sig"), "Download request failed with status: 404"},
      // Genuine signatures of what is not offered: an older release, another file, or one that
      // does not say what it was made for.
      {"signed as version 2.0.5", offer("app.deb", "app.deb.oldsig"),
       "the signature was made for version 2.0.5, not for the offered version 2.1.0"},
      {"signed as another file", offer("app.deb", "app.deb.renamedsig"),
       "the signature was made for the file tool.deb, not for the offered app.deb"},
      {"signature naming nothing", offer("app.deb", "app.deb.plainsig"),
       "the signature does not name the file and version it was made for"},
  };
  for (const auto& c : cases) {
    auto r = u.download_verified(c.offer);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // A validly signed package offered over plain http is never fetched: the request does not
  // leave, whatever the server would answer.
  auto plain = offer("app.deb", "app.deb.sig");
  // File content and signature are the accepted ones, which leaves the scheme as the only ground
  // for refusal.
  plain.download_url = plain_->url("/files/app.deb");
  auto refused = u.download_verified(plain);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error().rfind("error sending request for url (" + plain.download_url + "): ", 0), 0u)
      << refused.error();
  // Holds because no other test sends a request to this server.
  EXPECT_EQ(plain_->requests(), "");

  // Validly signed, but not a package this build can install.
  for (const char* name : {"text.bin", "setup.exe"}) {
    // The download succeeds because the signature is genuine. The kind of file is judged later, by
    // write_installer.
    auto package = u.download_verified(offer(name, std::string(name) + ".sig"));
    ASSERT_TRUE(package.ok()) << package.error();
    auto w = u.write_installer(*package, temp.path(), "2.1.0");
    ASSERT_FALSE(w.ok()) << name;
    EXPECT_EQ(w.error(), "invalid updater binary format");
  }
  // Covers the refused downloads and the refused writes together: not even an empty directory may
  // remain. It has to run before the Windows case, which writes into the same place.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));

  // A Windows build takes the executable, saved as ".exe".
  UpdaterOptions win = options();
  // Accepts the very bytes that the Linux target refused above, so the target decides which format
  // is valid. The endpoint /x only satisfies create() and is not requested.
  win.target = Target{"windows", "x86_64", "nsis"};
  auto w =
      make({server_->url("/x")}, win)
          .write_installer(bytes(read_file(server_->file_path("setup.exe"))), temp.path(), "2.1.0");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(std::filesystem::path(*w).filename(), "Zelvio Drive-2.1.0-installer.exe");
}

}  // namespace

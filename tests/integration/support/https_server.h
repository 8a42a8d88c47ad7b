// A real HTTPS server on 127.0.0.1 (Python's http.server with TLS) whose certificate comes from
// a certificate authority made for the test with openssl. Only the client under test is given
// that authority.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "integration/support/updater_tools.h"

namespace updater_test {

class HttpsServer {
 public:
  // With `tls` false the same server speaks plain HTTP, for the checks that must never reach it.
  explicit HttpsServer(bool tls = true) : tls_(tls) {
    const std::string d = dir_.path();
    root_ = d + "/root";
    std::filesystem::create_directory(root_);
    if (tls_) make_certificates(d);
    start(tls_ ? d + "/server.pem" : "-", tls_ ? d + "/server.key" : "-");
  }
  ~HttpsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string ca_file() const { return dir_.path() + "/ca.pem"; }
  std::string url(const std::string& path) const {
    return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  // Serves `data` at /files/<name>.
  void put(const std::string& name, const std::string& data) const {
    write_file(root_ + "/" + name + ".tmp", data);
    std::filesystem::rename(root_ + "/" + name + ".tmp", root_ + "/" + name);
  }
  std::string file_path(const std::string& name) const { return root_ + "/" + name; }
  std::string requests() const { return read_file(root_ + "/requests.log"); }

 private:
  void make_certificates(const std::string& d) {
    const std::string ext = d + "/server.ext";
    write_file(ext,
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n");
    const std::string q = " >/dev/null 2>&1";
    EXPECT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                  "-keyout " +
                  d + "/ca.key -out " + d +
                  "/ca.pem -days 2 -subj '/CN=Test CA' "
                  "-addext basicConstraints=critical,CA:TRUE "
                  "-addext keyUsage=critical,keyCertSign" +
                  q),
              0);
    EXPECT_EQ(run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                  d + "/server.key -out " + d + "/server.csr -subj '/CN=127.0.0.1'" + q),
              0);
    EXPECT_EQ(run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
                  "/ca.key -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + ext + q),
              0);
  }

  void start(const std::string& cert, const std::string& key) {
    int out[2];
    if (::pipe(out) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    const std::string script =
        std::string(ZELVIO_SOURCE_DIR) + "/tests/integration/support/https_server.py";
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server goes when the test process goes, however it ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl("/usr/bin/python3", "python3", script.c_str(), cert.c_str(), key.c_str(),
              root_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    int port = 0;
    // Waits for the server to report its port (it does once it listens).
    if (f == nullptr || std::fscanf(f, "%d", &port) != 1) ADD_FAILURE() << "server did not start";
    if (f) std::fclose(f);
    port_ = port;
  }

  bool tls_;
  ScratchDir dir_;
  std::string root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace updater_test

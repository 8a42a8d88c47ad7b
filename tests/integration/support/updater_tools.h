// Test helpers for the updater: scratch folders, files, and keys and signatures made by the
// real minisign tool.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/scratch.h"

namespace updater_test {

// A scratch folder (test_support::ScratchFolder) named as UTF-8 text, the way the updater's
// calls take their paths.
class ScratchDir {
 public:
  ScratchDir() : path_(folder_.path().string()) {}
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  test_support::ScratchFolder folder_{"zelvio-test"};
  std::string path_;
};

using test_support::read_file;
using test_support::write_file;

inline std::vector<std::uint8_t> bytes(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Runs a shell command; answers its exit status. The command's output goes to the test log.
inline int run(const std::string& command) {
  int rc = std::system(command.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string base64(const std::string& data) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    std::uint32_t n = (std::uint8_t(data[i]) << 16) | (std::uint8_t(data[i + 1]) << 8) |
                      std::uint8_t(data[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(n >> s) & 63];
  }
  if (i + 1 == data.size()) {
    std::uint32_t n = std::uint8_t(data[i]) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    std::uint32_t n = (std::uint8_t(data[i]) << 16) | (std::uint8_t(data[i + 1]) << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// A minisign key pair made with the real tool, without a password.
struct MinisignKey {
  std::string secret_path;
  std::string public_file;    // the text of the public-key file
  std::string pubkey_base64;  // what the build configuration holds
};

inline MinisignKey make_key(const ScratchDir& dir, const std::string& name) {
  MinisignKey k;
  k.secret_path = dir / (name + ".key");
  const std::string pub = dir / (name + ".pub");
  EXPECT_EQ(run("minisign -G -W -p " + pub + " -s " + k.secret_path + " </dev/null >/dev/null"), 0);
  k.public_file = read_file(pub);
  k.pubkey_base64 = base64(k.public_file);
  return k;
}

struct SignOptions {
  bool legacy = false;  // "-l": the signature covers the file itself, not its digest
  std::string trusted_comment = "timestamp:0\tfile:package";
};

// Signs `file` with the real tool; answers the text of the signature file.
inline std::string sign_file(const MinisignKey& key, const std::string& file,
                             const SignOptions& opts = {}) {
  const std::string sig = file + ".minisig";
  std::filesystem::remove(sig);
  std::string cmd = "minisign -S " + std::string(opts.legacy ? "-l " : "") + "-s " +
                    key.secret_path + " -m " + file + " -x " + sig + " -t '" +
                    opts.trusted_comment + "' </dev/null >/dev/null";
  EXPECT_EQ(run(cmd), 0) << cmd;
  return read_file(sig);
}

}  // namespace updater_test

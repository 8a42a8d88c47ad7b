// Signatures made by the real minisign tool, checked by the updater's verifier.
#include <gtest/gtest.h>

#include <algorithm>

#include "integration/support/updater_tools.h"
#include "tray_base/updater/minisign.h"

namespace {

using namespace tray::updater;
using namespace updater_test;

class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = make_key(dir_, "release");
    other_ = make_key(dir_, "other");
    file_ = dir_ / "package.deb";
    write_file(file_, "!<arch>\ndebian-binary   package bytes");
    data_ = bytes(read_file(file_));
  }
  ScratchDir dir_;
  MinisignKey key_, other_;
  std::string file_;
  std::vector<std::uint8_t> data_;
};

TEST_F(Minisign, PublicKeyFileForm) {
  // The configured key is the base64 of the whole two-line key file: 152 characters for the
  // release tool's 114-byte form, fewer for a file whose comment names the key id without its
  // leading zeros, as the signing tool writes it (one key in 4096 or so).
  EXPECT_EQ(key_.pubkey_base64.size(), 4 * ((key_.public_file.size() + 2) / 3));
  EXPECT_LE(key_.public_file.size(), 114u);
  auto k = parse_public_key(key_.pubkey_base64);
  ASSERT_TRUE(k.ok()) << k.error();
  // The tool names the key in its comment without leading zeros.
  std::string id = key_id_hex(k->key_id);
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(key_.public_file.find(id), std::string::npos);
  // The bare file text is accepted too.
  EXPECT_TRUE(parse_public_key(key_.public_file).ok());
}

TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures) {
  for (bool legacy : {false, true}) {
    const std::string sig = sign_file(key_, file_, {legacy, "timestamp:1\tfile:package.deb"});
    auto parsed = parse_signature_file(sig);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "timestamp:1\tfile:package.deb");
    auto s = verify_minisign(data_, base64(sig), key_.pubkey_base64);
    EXPECT_TRUE(s.ok()) << "legacy=" << legacy << ": " << s.error();
  }
}

TEST_F(Minisign, RefusesWithTheRightText) {
  const std::string sig = sign_file(key_, file_);
  const std::string legacy_sig = sign_file(key_, file_, {true, "timestamp:0\tfile:package"});

  // A flipped byte in the package.
  auto flipped = data_;
  flipped[flipped.size() / 2] ^= 1;
  // The trusted comment edited: the global signature no longer covers it.
  std::string edited = sig;
  edited.replace(edited.find("file:package"), 12, "file:evil.ex");
  // The algorithm tag of the signature line changed ("Ed"/"ED" to "Ex").
  std::string lines[4];
  {
    std::stringstream ss(sig);
    for (auto& l : lines) std::getline(ss, l);
  }
  auto raw = *decode_base64(lines[1]);
  raw[1] = 'x';
  std::string unknown_alg =
      lines[0] + "\n" + encode_base64(raw) + "\n" + lines[2] + "\n" + lines[3] + "\n";

  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::string signature_b64;
    std::string pubkey;
    std::string error;
  } cases[] = {
      {"flipped byte (pre-hashed)", flipped, base64(sig), key_.pubkey_base64,
       "The signature verification failed"},
      {"flipped byte (legacy)", flipped, base64(legacy_sig), key_.pubkey_base64,
       "The signature verification failed"},
      {"edited trusted comment", data_, base64(edited), key_.pubkey_base64,
       "The signature verification failed"},
      {"another key", data_, base64(sign_file(other_, file_)), key_.pubkey_base64,
       "The signature was created with a different key than the one provided"},
      {"unknown algorithm", data_, base64(unknown_alg), key_.pubkey_base64,
       "Unexpected signature algorithm"},
      {"signature file with a line missing", data_, base64(lines[0] + "\n" + lines[1] + "\n"),
       key_.pubkey_base64, "Invalid encoding in minisign data"},
      {"signature line not base64", data_,
       base64(lines[0] + "\n!!!!\n" + lines[2] + "\n" + lines[3] + "\n"), key_.pubkey_base64,
       "Invalid encoding in minisign data"},
      {"key not base64", data_, base64(sig), "placeholder", "Invalid encoding in minisign data"},
      {"key truncated", data_, base64(sig), key_.pubkey_base64.substr(0, 100),
       "Invalid encoding in minisign data"},
  };
  for (const auto& c : cases) {
    auto s = verify_minisign(c.data, c.signature_b64, c.pubkey);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error(), c.error) << c.name;
  }

  // Garbled base64: the text quotes the signature and says what it must be.
  const std::string garbled = "%%" + base64(sig).substr(2);
  auto s = verify_minisign(data_, garbled, key_.pubkey_base64);
  ASSERT_FALSE(s.ok());
  // Quoted as far as a dialog can hold it: cut, marked, the texts around it whole.
  EXPECT_NE(s.error().find("`" + garbled.substr(0, 200) + "\u2026`"), std::string::npos)
      << s.error();
  EXPECT_NE(s.error().find("base64"), std::string::npos) << s.error();
  EXPECT_NE(s.error().find("signature file"), std::string::npos) << s.error();
  // The raw signature file instead of its base64 is garbled base64 too.
  EXPECT_FALSE(verify_minisign(data_, sig, key_.pubkey_base64).ok());
}

}  // namespace

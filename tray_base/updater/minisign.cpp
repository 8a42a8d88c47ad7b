/*
 * Checks a downloaded file against a minisign signature with libsodium. verify_minisign drives the
 * rest: it parses the public key, decodes and parses the signature file, compares key ids, then
 * verifies the signature over the data and the global signature over signature plus trusted
 * comment. The comment is returned only after both hold. The parsers accept exact line counts and
 * exact decoded sizes, so the fixed-offset copies stay within their buffers.
 */
#include "tray_base/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "tray_base/updater/server_text.h"

namespace tray::updater {
namespace {

using shell::err;
using shell::error_of;

constexpr const char* kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static runs sodium_init once, even with several threads calling. It answers 0 on success, 1
// when already initialised and -1 on failure, hence the test for >= 0.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Splits text into lines at "\n", dropping a "\r" before it; a final line feed ends the text.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so its buffer must outlive them. "a\n" gives one line, while
  // "a\n\n" gives two, the second empty, which is enough to fail the line counts below.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Room for three bytes per four characters plus slack for a partial group: 56 characters reserve
  // 45 bytes, and a 42-byte key record needs 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // With an end pointer given, libsodium stops at the first foreign character and still reports
  // success, so the comparison with the end of the text is what rejects trailing characters. No
  // characters are ignored, so even a final line feed fails.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  // The length macro counts the terminating NUL: 3 bytes ask for 5 characters, and the resize
  // below leaves 4.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
  // minisign prints the id as a little-endian 64-bit number.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Walks from the last byte to the first: bytes 01 02 03 04 05 06 07 08 print as
  // "0807060504030201".
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 15];
  }
  return out;
}

shell::Result<MinisignPublicKey> parse_public_key(std::string_view text) {
  std::string file(text);
  // The configured key is the base64 of the whole key file; a bare file text is taken too.
  if (!starts_with(text, kUntrusted)) {
    auto decoded = decode_base64(text);
    if (!decoded) return err(kInvalidEncoding);
    file.assign(decoded->begin(), decoded->end());
  }
  auto lines = split_lines(file);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted)) return err(kInvalidEncoding);
  auto raw = decode_base64(lines[1]);
  // Two algorithm bytes, the 8-byte key id, then the 32-byte Ed25519 key; the copies below start
  // at offsets 2 and 10 accordingly.
  if (!raw || raw->size() != 2 + 8 + 32) return err(kInvalidEncoding);
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return err("Unexpected signature algorithm");
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

shell::Result<MinisignSignature> parse_signature_file(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return err(kInvalidEncoding);
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 2 + 8 + 64) return err(kInvalidEncoding);
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return err(kInvalidEncoding);
  MinisignSignature sig;
  // The case of the second letter decides what was signed: "Ed" means the file itself, "ED" its
  // digest.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else {
    return err("Unexpected signature algorithm");
  }
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // The prefix is left out because the global signature covers only the text behind it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

shell::Result<std::string> verify_minisign(std::span<const std::uint8_t> data,
                                           std::string_view signature_base64,
                                           std::string_view pubkey) {
  if (!sodium_ready()) return err("the signature library could not be initialised");
  auto key = parse_public_key(pubkey);
  if (!key) return error_of(key);
  auto file = decode_base64(signature_base64);
  if (!file)
    return err("The signature `" + shown_server_text(signature_base64) +
               "` cannot be decoded as base64; it must be the whole content of the .sig "
               "signature file, encoded as base64");
  auto sig = parse_signature_file(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (!sig) return error_of(sig);
  // The id is a plain label in the file, so a match proves nothing by itself; this check gives a
  // clearer error than a failed verification would.
  if (sig->key_id != key->key_id)
    return err("The signature was created with a different key than the one provided");

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const std::uint8_t* message = data.data();
  std::size_t message_len = data.size();
  if (sig->prehashed) {
    // The full 64-byte output without a key is BLAKE2b-512, the digest signed for "ED". `digest`
    // is declared outside this block because `message` points into it until the verification.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    message = digest.data();
    message_len = digest.size();
  }
  if (crypto_sign_verify_detached(sig->signature.data(), message, message_len, key->key.data()) !=
      0)
    return err("The signature verification failed");

  // The global signature covers the file signature and the trusted comment, so the comment
  // (which names what was signed) cannot be altered without the key.
  std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(),
                        sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(),
                                  global_message.size(), key->key.data()) != 0)
    return err("The signature verification failed");
  return sig->trusted_comment;
}

}  // namespace tray::updater

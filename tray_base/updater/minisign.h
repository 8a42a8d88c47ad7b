// Verification of minisign signatures (Ed25519 over the file, or over its BLAKE2b-512 digest
// for pre-hashed signatures), including the global signature that binds the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tray::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // algorithm "ED": the signature covers BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding; nothing else is accepted.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id);

// A public key given as the text of a public-key file, or as the base64 of that text.
shell::Result<MinisignPublicKey> parse_public_key(std::string_view text_or_base64);

// The text of a signature file (four lines).
shell::Result<MinisignSignature> parse_signature_file(std::string_view text);

// Verifies `data` against `signature_base64` (the base64 of a whole signature file) with
// `pubkey` (a public key as accepted by parse_public_key). Answers the trusted comment, which
// the signature covers, once everything holds.
shell::Result<std::string> verify_minisign(std::span<const std::uint8_t> data,
                                           std::string_view signature_base64,
                                           std::string_view pubkey);

}  // namespace tray::updater

// The one adapter over libsodium: random bytes, Base64, SHA-256, Ed25519, constant-time compare.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vdx {

Result<std::string> randomBytes(size_t count);
// Lower-case hex of `count` random bytes, two digits per byte, high nibble first.
Result<std::string> randomHex(size_t count);
// 32 random bytes as unpadded URL-safe Base64: always 43 characters.
Result<std::string> randomToken();

std::string hexEncode(std::string_view bytes);
std::string base64Encode(std::string_view bytes);     // standard alphabet, padded
std::string base64URLEncode(std::string_view bytes);  // URL-safe alphabet, unpadded
// Strict standard Base64 (padding required, no white space); nothing on any fault.
Result<std::string> base64Decode(std::string_view text);

std::string sha256(std::string_view bytes);  // 32 raw bytes

inline constexpr size_t kEd25519PublicKeyBytes = 32;
inline constexpr size_t kEd25519SecretKeyBytes = 64;
inline constexpr size_t kEd25519SignatureBytes = 64;
bool ed25519Verify(std::string_view signature, std::string_view message,
                   std::string_view publicKey);
// For the publisher tools and tests: a fresh key pair, and a detached signature.
struct Ed25519KeyPair {
  std::string publicKey;  // 32 bytes
  std::string secretKey;  // 64 bytes
};
Result<Ed25519KeyPair> ed25519GenerateKeyPair();
Result<std::string> ed25519Sign(std::string_view message, std::string_view secretKey);

// Equal-length comparison whose time does not depend on where the first difference lies;
// different lengths compare unequal at once.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace vdx

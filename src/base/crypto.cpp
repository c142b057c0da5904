// libsodium behind our own types; the only file that includes sodium.h.
#include "base/crypto.h"

#include <sodium.h>

namespace vdx {
namespace {

// sodium_init runs once, the first time any function here needs it; a function-local static is
// initialised only once even when threads race. Its result is kept, so a failed init makes every
// later call report the library as unavailable.
bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string base64With(std::string_view data, int variant) {
  // sodium_base64_encoded_len counts the terminating NUL. For 32 bytes unpadded URL-safe it gives
  // 44, which trims to 43 characters; the padded standard form gives 45, which trims to 44.
  std::string out(sodium_base64_encoded_len(data.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes(data), data.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

// randombytes_buf needs an initialised library, hence the readiness check first; a count of zero
// yields an empty string.
Result<std::string> randomBytes(size_t count) {
  if (!sodiumReady()) return fail("random source is unavailable");
  std::string out(count, '\0');
  randombytes_buf(out.data(), out.size());
  return out;
}

Result<std::string> randomHex(size_t count) {
  auto raw = randomBytes(count);
  if (!raw) return raw;
  return hexEncode(*raw);
}

Result<std::string> randomToken() {
  auto raw = randomBytes(32);
  if (!raw) return raw;
  return base64URLEncode(*raw);
}

std::string hexEncode(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  // Iterating as unsigned char keeps bytes above 0x7F from sign-extending in the shift. For
  // example, 0xA5 gives kHex[10] then kHex[5], that is "a5".
  for (unsigned char c : data) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

std::string base64Encode(std::string_view data) {
  return base64With(data, sodium_base64_VARIANT_ORIGINAL);
}

std::string base64URLEncode(std::string_view data) {
  return base64With(data, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

Result<std::string> base64Decode(std::string_view text) {
  if (!sodiumReady()) return fail("base64: library unavailable");
  // This is an upper bound on the decoded size: every four characters give at most three bytes,
  // and the extra three cover a final partial group. For example, "QUJD" gets a 6-byte buffer and
  // len comes back as 3.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Passing nullptr as the ignore set means no white space is skipped. Because an end pointer is
  // given, the library can stop at the first bad character without failing, so the check that it
  // reached the end of the text is what rejects trailing garbage.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("illegal base64 data");
  }
  out.resize(len);
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(crypto_hash_sha256_BYTES, '\0');
  crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()), bytes(data), data.size());
  return out;
}

bool ed25519Verify(std::string_view signature, std::string_view message,
                   std::string_view publicKey) {
  if (!sodiumReady()) return false;
  // libsodium reads fixed-length keys and signatures, so wrong lengths are refused here rather
  // than passed through.
  if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
    return false;
  }
  return crypto_sign_verify_detached(bytes(signature), bytes(message), message.size(),
                                     bytes(publicKey)) == 0;
}

Result<Ed25519KeyPair> ed25519GenerateKeyPair() {
  if (!sodiumReady()) return fail("crypto library unavailable");
  Ed25519KeyPair pair;
  pair.publicKey.assign(crypto_sign_PUBLICKEYBYTES, '\0');
  pair.secretKey.assign(crypto_sign_SECRETKEYBYTES, '\0');
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                      reinterpret_cast<unsigned char*>(pair.secretKey.data()));
  return pair;
}

Result<std::string> ed25519Sign(std::string_view message, std::string_view secretKey) {
  if (!sodiumReady()) return fail("crypto library unavailable");
  if (secretKey.size() != crypto_sign_SECRETKEYBYTES) return fail("invalid secret key length");
  std::string sig(crypto_sign_BYTES, '\0');
  // The signature length output is not needed because a detached Ed25519 signature is always
  // crypto_sign_BYTES long.
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr, bytes(message),
                       message.size(), bytes(secretKey));
  return sig;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  // Only the length comparison is allowed to end early. For equal lengths, every byte pair is
  // XORed into diff, so the loop always runs to the end.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  // Keep the compiler from turning the loop into an early exit.
  volatile unsigned char sink = diff;
  return sink == 0;
}

}  // namespace vdx

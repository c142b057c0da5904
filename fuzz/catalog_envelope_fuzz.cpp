// Catalog envelopes and payloads through validation with a key made at start. An input whose
// first byte is even is a payload: it is signed here, so that it passes the signature check and
// reaches the payload decoder, both as the exact signed bytes and inside an envelope text. An
// odd first byte makes the rest a raw envelope (or cache file) as a download would bring it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/json.h"
#include "base/json_member_span.h"
#include "base/text.h"
#include "catalog/catalog_constants.h"
#include "catalog/catalog_envelope.h"
#include "catalog/catalog_format.h"
#include "catalog/feature_schema.h"

namespace {

vdx::Ed25519KeyPair gKeys;

void check(bool condition) {
  if (!condition) std::abort();
}

// Whatever passed validation keeps every rule the catalog promises to its users.
void checkValidated(const vdx::catalog::validatedCatalog& catalog) {
  const auto& payload = catalog.payload;
  check(payload.FormatVersion == vdx::catalog::kCatalogFormatVersion);
  check(payload.CatalogVersion >= 1);
  check(vdx::catalog::versionAtLeast("0.5.3", payload.MinConnectorVersion));
  check(payload.Tools.size() <= vdx::catalog::kMaxCatalogTools);
  check(catalog.tools.size() == payload.Tools.size());
  for (const auto& [name, tool] : catalog.tools) {
    check(name == tool.Name && !vdx::catalog::isBuiltInToolName(name));
    check(vdx::catalog::isValidVersion(tool.Version));
    if (tool.Executor == vdx::catalog::kExtensionFeatureExecutor) {
      check(vdx::catalog::validateFeatureSchema(tool.InputSchema).has_value());
      check(vdx::catalog::isValidVersion(tool.MinExtensionVersion));
    } else {
      check(tool.Executor == vdx::catalog::kCapabilitiesExecutor);
      check(name == vdx::catalog::kCapabilityToolName);
    }
    check(vdx::encodeJSON(vdx::catalog::mcpToolDefinition(tool), {.htmlSafe = true}).has_value());
  }
}

void validate(std::string_view payload, std::string_view signature) {
  auto catalog = vdx::catalog::validateCatalog(payload, signature, gKeys.publicKey);
  if (catalog) checkValidated(*catalog);
  // Without a key nothing is ever accepted, and the reason is always the missing key.
  auto keyless = vdx::catalog::validateCatalog(payload, signature, "");
  check(!keyless && keyless.error().message == vdx::catalog::kErrKeyUnavailable);
}

// A member span is the exact text of the value the reader keeps for that key. The span finder
// checks syntax only, so it may accept what the reader refuses for its limits (a number out of
// range, deeper nesting), never the other way round.
void checkSpan(std::string_view text, std::string_view key) {
  auto span = vdx::jsonMemberSpan(text, key);
  auto whole = vdx::parseJSON(text);
  if (!span) {
    check(!whole || !whole->is_object());
    return;
  }
  if (!whole) return;
  check(whole->is_object());
  auto member = whole->find(key);
  if (!*span) {
    check(member == whole->end());
    return;
  }
  check(member != whole->end());
  auto value = vdx::parseJSON(**span);
  check(value && *value == *member);
}

// An envelope kept in the cache file reads back with the same payload bytes and signature.
void checkCacheRoundTrip(const vdx::catalog::catalogEnvelope& envelope, std::string_view etag) {
  if (!vdx::isValidUTF8(envelope.Signature) || !vdx::isValidUTF8(etag)) return;
  if (envelope.Payload.empty()) return;  // no payload member: the cache file needs one
  vdx::catalog::catalogCache cache{std::string(etag), envelope};
  auto again = vdx::catalog::decodeCache(vdx::catalog::encodeCache(cache));
  check(again && again->ETag == etag && again->Envelope.Payload == envelope.Payload &&
        again->Envelope.Signature == envelope.Signature);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto keys = vdx::ed25519GenerateKeyPair();
  if (!keys) std::abort();
  gKeys = *keys;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if ((data[0] & 1) == 0) {
    auto signature = vdx::ed25519Sign(rest, gKeys.secretKey);
    if (!signature) std::abort();
    std::string signatureText = vdx::base64Encode(*signature);
    validate(rest, signatureText);

    std::string envelopeText =
        "{\"payload\":" + std::string(rest) + ",\"signature\":\"" + signatureText + "\"}";
    auto envelope = vdx::catalog::decodeEnvelope(envelopeText);
    if (envelope) {
      check(envelope->Signature == signatureText);
      validate(envelope->Payload, envelope->Signature);
      checkCacheRoundTrip(*envelope, "\"etag-1\"");
    }
    return 0;
  }

  checkSpan(rest, "payload");
  checkSpan(rest, "envelope");
  auto envelope = vdx::catalog::decodeEnvelope(rest);
  if (envelope) {
    validate(envelope->Payload, envelope->Signature);
    checkCacheRoundTrip(*envelope, envelope->Signature);
  }
  auto cache = vdx::catalog::decodeCache(rest);
  if (cache) validate(cache->Envelope.Payload, cache->Envelope.Signature);
  return 0;
}

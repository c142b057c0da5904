// Envelope and cache-file decoding by member spans, and the cache file's exact text.
#include "catalog/catalog_envelope.h"

#include "base/json.h"
#include "base/json_member_span.h"

namespace vdx::catalog {
namespace {

// A member that must hold a string when present; null counts as empty.
Result<std::string> stringMember(std::string_view text, std::string_view key,
                                 std::string_view where) {
  // The outer result fails on a JSON fault. An empty inner value means the member is absent, which
  // is treated like null.
  auto span = jsonMemberSpan(text, key);
  if (!span) return std::unexpected(span.error());
  if (!*span) return std::string();
  auto value = parseJSON(**span);
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return std::string();
  if (!value->is_string()) {
    // For example: catalog envelope: "signature" must be a string.
    return fail(std::string(where) + ": \"" + std::string(key) + "\" must be a string");
  }
  return value->get<std::string>();
}

}  // namespace

Result<catalogEnvelope> decodeEnvelope(std::string_view text) {
  // The payload is kept as its raw span and is never parsed here. An absent payload leaves Payload
  // empty, with no error.
  auto payload = jsonMemberSpan(text, "payload");
  if (!payload) return std::unexpected(payload.error());
  auto signature = stringMember(text, "signature", "catalog envelope");
  if (!signature) return std::unexpected(signature.error());
  catalogEnvelope envelope;
  if (*payload) envelope.Payload = std::string(**payload);
  envelope.Signature = std::move(*signature);
  return envelope;
}

Result<catalogCache> decodeCache(std::string_view text) {
  catalogCache cache;
  auto etag = stringMember(text, "etag", "catalog cache");
  if (!etag) return std::unexpected(etag.error());
  cache.ETag = std::move(*etag);
  auto envelope = jsonMemberSpan(text, "envelope");
  if (!envelope) return std::unexpected(envelope.error());
  // Unlike a missing payload inside an envelope, a cache file without an envelope is an error.
  if (!*envelope) return fail("catalog cache: no envelope");
  auto decoded = decodeEnvelope(**envelope);
  if (!decoded) return std::unexpected(decoded.error());
  cache.Envelope = std::move(*decoded);
  return cache;
}

std::string encodeCache(const catalogCache& cache) {
  // The text is built by concatenation rather than through a JSON writer. Only the ETag and
  // signature are escaped as JSON strings.
  std::string out = "{\"etag\":";
  out += jsonString(Json(cache.ETag));
  out += ",\"envelope\":{\"payload\":";
  out += cache.Envelope.Payload;  // the signed bytes, never re-encoded
  out += ",\"signature\":";
  out += jsonString(Json(cache.Envelope.Signature));
  out += "}}";
  return out;
}

}  // namespace vdx::catalog

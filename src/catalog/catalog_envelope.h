// Reading a catalog envelope (and the cache file around it) without touching the payload's bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vdx::catalog {

// The two members of an envelope that matter: the payload exactly as it stands in the text
// (empty when absent) and the signature text (empty when absent or null).
struct catalogEnvelope {
  std::string Payload;
  std::string Signature;
};

// Decodes one envelope object; other members are ignored. JSON faults give the reader's error.
[[nodiscard]] Result<catalogEnvelope> decodeEnvelope(std::string_view text);

// The cache file: the ETag that came with the catalog and its envelope.
struct catalogCache {
  std::string ETag;
  catalogEnvelope Envelope;
};

[[nodiscard]] Result<catalogCache> decodeCache(std::string_view text);
// The cache file's text: compact, "etag" then "envelope" ("payload" then "signature"), with
// the payload's bytes copied unchanged, so that the stored signature still verifies.
std::string encodeCache(const catalogCache& cache);

}  // namespace vdx::catalog

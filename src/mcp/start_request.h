// Validation and canonical form of the arguments of "start_keyword_rank_check".
#pragma once

#include <array>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vdx::mcp {

inline constexpr size_t kMaxKeywords = 200;
inline constexpr size_t kMaxKeywordChars = 120;
inline constexpr size_t kMaxPostcodeChars = 24;

inline constexpr std::array<std::string_view, 11> kMarketplaces = {
    "com", "ca", "co.jp", "co.uk", "fr", "it", "de", "es", "in", "com.mx", "com.au"};

// Returns the request with exactly its eight members (asin, keywords, marketplace, postcode and
// the four options), or an "invalid_request" error naming the first rule the arguments break.
// Lengths are counted in code points. `arguments` must be an object.
Result<Json> normalizeStartRequest(const Json& arguments);

}  // namespace vdx::mcp

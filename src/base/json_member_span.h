// Finds where one top-level member's value stands in a JSON object text, without re-encoding it.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"

namespace vdx {

// `text` must hold exactly one JSON value (white space around it allowed) that is an object.
// Returns the exact bytes of the value of its top-level member named `key` (the last one when
// the key repeats, as the reader keeps it; keys compared after decoding their escapes), from the
// value's first character to its last, or nothing when there is no such member. Fails with a
// plain error when the text is not valid JSON or not an object. The view points into `text`.
[[nodiscard]] Result<std::optional<std::string_view>> jsonMemberSpan(std::string_view text,
                                                                     std::string_view key);

}  // namespace vdx

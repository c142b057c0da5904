// Reading the JSON configuration files of Claude and Cursor.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vdx::agents {

// Lenient reading for configure: a missing file, an empty or blank file (Unicode white space)
// and a file holding only the literal null all give an empty object. An unreadable file, a
// syntax error or a top level that is an array, string, number or boolean is an error naming
// the path; callers then write nothing.
[[nodiscard]] Result<Json> readJSONConfig(const std::string& path);

// Strict parsing of a configuration file's content for inspect and remove: blank text is a
// syntax error, but the literal null still reads as an empty object (nothing is configured in
// it). The error message names `path`.
[[nodiscard]] Result<Json> parseJSONConfigObject(std::string_view content, const std::string& path);

}  // namespace vdx::agents

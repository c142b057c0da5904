// POSIX file reading and writing for the agent files, with "does not exist" told apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vdx::agents {

// The whole content of `path`, or nothing when no file exists there (a dangling symbolic link
// counts as missing). Every other failure, a directory in the way included, is an error that
// names the path.
[[nodiscard]] Result<std::optional<std::string>> readFileIfExists(const std::string& path);

// Writes `data` to a file made anew at `path` with `mode`; whatever stood at that name before
// (a stale file or a symbolic link) is removed first, so neither its mode nor its target counts.
[[nodiscard]] Status writeNewFile(const std::string& path, std::string_view data, unsigned mode);

// Deletes the file at `path`; an error names the path.
[[nodiscard]] Status removeFile(const std::string& path);

}  // namespace vdx::agents

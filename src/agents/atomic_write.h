// Replacing a file's whole content through a temporary file and a rename.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vdx::agents {

// Replaces the content of `path` with `data`, so that a reader (or a crash) only ever sees the
// old content or the new one:
//   1. creates the parent directory and missing ancestors with mode 0700 (existing ones stay);
//   2. writes `data` to `path` + ".vdx-tmp-" + the process id, created with mode 0600;
//   3. renames that file over `path`.
// The replaced file therefore has mode 0600 whatever mode it had before. On any failure after
// the temporary file was opened, the temporary file is removed and `path` keeps its old content.
// Errors name the path concerned. Nothing is flushed to disk explicitly.
[[nodiscard]] Status atomicWrite(const std::string& path, std::string_view data);

// The temporary name atomicWrite uses for `path` in this process.
std::string temporaryPathFor(const std::string& path);

}  // namespace vdx::agents

// Writing the connector's managed block into Codex's config.toml.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace vdx::agents {

// Rewrites `configFile` as its content without the managed block and without any hand-written
// [mcp_servers.velmora] table, trailing blank space trimmed, then an empty line (unless nothing
// is left) and the managed block naming `executable`, ending with "\n". The old file is backed
// up first; nothing is written when reading or the backup fails. Returns the backup's path,
// nothing when the file did not exist.
[[nodiscard]] Result<std::optional<std::string>> configureCodex(const std::string& configFile,
                                                                const std::string& executable);

}  // namespace vdx::agents

// Whether a configured MCP command starts this very executable.
#pragma once

#include <string>

namespace vdx::agents {

// True when `configured` is an absolute path that, with every symbolic link resolved, names an
// existing regular file at the same resolved path as `executable`. A bare command name, a
// relative path, a directory, a missing file or another copy of the connector never matches.
bool configuredExecutableMatches(const std::string& configured, const std::string& executable);

}  // namespace vdx::agents

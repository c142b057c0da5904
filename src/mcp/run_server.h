// The serve role's session: read standard input until it ends, answer every message.
#pragma once

#include <string>

#include "base/error.h"

namespace vdx::mcp {

// Serves the agent ("codex", "claude", "cursor" or "unknown") over standard input and output.
// Returns at end of input once every request in flight has been answered and the bridge is
// closed; returns the read error (a line over the size limit included) the same way. SIGINT
// and SIGTERM close the bridge and end the process at once with status 0.
Status runMCPServer(const std::string& agent);

}  // namespace vdx::mcp

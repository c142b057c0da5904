// Which agent an MCP client is, judged by the name it reports in "initialize".
#pragma once

#include <string>
#include <string_view>

namespace vdx::mcp {

// "codex", "claude", "cursor" or "unknown" for a client's self-reported name.
std::string inferredAgent(std::string_view clientName);

}  // namespace vdx::mcp

// Maps an MCP client's self-reported name to the agent it belongs to.
#include "mcp/agent_inference.h"

#include "base/text.h"

namespace vdx::mcp {

std::string inferredAgent(std::string_view clientName) {
  std::string name = toLowerUnicode(trimUnicode(clientName));
  if (name == "codex" || startsWith(name, "codex-")) return "codex";
  if (name == "claude" || name == "claude code" || startsWith(name, "claude-code")) {
    return "claude";
  }
  if (name == "cursor" || startsWith(name, "cursor-")) return "cursor";
  return "unknown";
}

}  // namespace vdx::mcp

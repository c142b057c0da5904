// `serve`: the MCP server over standard input and output.
#include "cmd/connector/commands.h"
#include "mcp/run_server.h"

namespace vdx::cli {

Status serveCommand(const std::string& agent) { return mcp::runMCPServer(agent); }

}  // namespace vdx::cli

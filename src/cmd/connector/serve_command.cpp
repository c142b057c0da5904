// `serve`: the MCP server over standard input and output.
#include "cmd/connector/commands.h"

namespace vdx::cli {

Status serveCommand(const std::string&) { return fail("serve is not available in this build"); }

}  // namespace vdx::cli

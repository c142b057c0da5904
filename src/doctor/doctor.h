// The doctor: the MCP check together with the agents' configuration state.
#pragma once

#include <string>

#include "base/json.h"

namespace vdx::doctor {

// Runs verifyMCPStartup on `executable` and lists the agents under `home`. Never fails. Keys,
// in the order written: "agents", "configured_agent_count", "connector_version",
// "extension_id", "mcp", "native_host", "ok", "publisher". "ok" is the MCP check's alone.
OrderedJson runDoctor(const std::string& executable, const std::string& home);

}  // namespace vdx::doctor

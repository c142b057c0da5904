// runDoctor: the full self-test report.
#include "doctor/doctor.h"

#include "agents/inspect_agent.h"
#include "base/constants.h"
#include "base/platform.h"
#include "build_config.h"
#include "doctor/mcp_check.h"
#include "doctor/report.h"

namespace vdx::doctor {

// The MCP check runs first and may take up to its full timeout. "ok" comes only from that check,
// so unconfigured agents never make it false. withSortedKeys fixes the output order, so the order
// of the literal below does not matter.
OrderedJson runDoctor(const std::string& executable, const std::string& home) {
  Json mcp = verifyMCPStartup(executable);
  auto states = agents::listAgents(home, executable);
  bool ok = mcp.value("ok", false);
  return withSortedKeys(OrderedJson{
      {"ok", ok},
      {"connector_version", kConnectorVersion},
      {"publisher", build::kPublisherDomain},
      {"native_host", kNativeHostName},
      {"extension_id", extensionID()},
      {"mcp", OrderedJson(mcp)},
      {"agents", agentStatesJSON(states)},
      {"configured_agent_count", configuredAgentCount(states)},
  });
}

}  // namespace vdx::doctor

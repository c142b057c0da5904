// Reporting, without changing anything, whether each agent is set up to start this executable.
#pragma once

#include <string>
#include <vector>

#include "agents/agent_state.h"

namespace vdx::agents {

// The state of one supported agent. Never fails: a file that cannot be read or parsed is
// reported in the state's Error (a configuration file problem replaces a skill file problem).
// "managed" is reported for Codex only, from the managed block's start marker.
agentState inspectAgent(const std::string& agent, const std::string& home,
                        const std::string& executable);

// inspectAgent for "codex", "claude" and "cursor", in this order.
std::vector<agentState> listAgents(const std::string& home, const std::string& executable);

}  // namespace vdx::agents

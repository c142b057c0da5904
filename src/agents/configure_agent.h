// configureAgent: register the connector with one agent and install its skill file.
#pragma once

#include <string>

#include "agents/agent_state.h"
#include "base/error.h"

namespace vdx::agents {

// Writes the connector's MCP server entry into the agent's configuration file (the managed
// block for "codex", the "mcpServers" entry for "claude" and "cursor"), then the skill file.
// An unsupported name fails with "unsupported agent: NAME" before anything is touched; a failed
// configuration write leaves the skill file alone; a failed skill write leaves the configuration
// already written. The state reports configured, skill_installed and managed true and the
// backups that were made.
[[nodiscard]] Result<agentState> configureAgent(const std::string& agent, const std::string& home,
                                                const std::string& executable);

// The error for a name outside the supported agents.
Error unsupportedAgentError(const std::string& agent);
// The record of a supported agent with its name and both paths filled in, nothing else yet;
// the "unsupported agent" error for any other name.
Result<agentState> startAgentState(const std::string& agent, const std::string& home);

}  // namespace vdx::agents

// removeAgent: undo what configureAgent wrote for one agent.
#pragma once

#include <string>

#include "agents/agent_state.h"
#include "base/error.h"

namespace vdx::agents {

// Removes the connector's entry, whatever command it names: the managed block from Codex's
// file (a hand-written table stays), "mcpServers"."velmora" from the JSON agents' files (other
// servers and an emptied "mcpServers" stay). An existing configuration file is backed up and
// rewritten even when it holds no entry. The skill file is backed up and deleted only when it
// still holds the template; an edited one is left alone. Missing files are skipped and none is
// created. An unsupported name fails with "unsupported agent: NAME" before anything is touched.
// A JSON file that does not parse is an error, after its backup was written.
[[nodiscard]] Result<agentState> removeAgent(const std::string& agent, const std::string& home);

}  // namespace vdx::agents

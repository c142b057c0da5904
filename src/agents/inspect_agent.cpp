// inspectAgent and listAgents.
#include "agents/inspect_agent.h"

#include "agents/agent_paths.h"
#include "agents/codex_toml.h"
#include "agents/executable_match.h"
#include "agents/file_io.h"
#include "agents/json_config.h"
#include "agents/skill_template.h"
#include "agents/supported_agents.h"

namespace vdx::agents {
namespace {

// The "command" of "mcpServers"."velmora" when both are objects and it is a string, else "".
std::string jsonConfiguredCommand(const Json& document) {
  auto servers = document.find("mcpServers");
  if (servers == document.end() || !servers->is_object()) return {};
  auto entry = servers->find("velmora");
  if (entry == servers->end() || !entry->is_object()) return {};
  auto command = entry->find("command");
  if (command == entry->end() || !command->is_string()) return {};
  return command->get<std::string>();
}

}  // namespace

// An unknown name is not rejected here: operator[] on the temporary map gives it an empty File.
agentState inspectAgent(const std::string& agent, const std::string& home,
                        const std::string& executable) {
  agentState state;
  state.Agent = agent;
  state.File = agentPaths(home)[agent];
  state.SkillFile = skillFilePath(home, agent);

  // Read failures go into Error instead of ending the call, so a report still comes back. If both
  // reads fail, the configuration error below replaces the skill error.
  auto skill = readFileIfExists(state.SkillFile);
  if (!skill) {
    state.Error = skill.error().message;
  } else if (*skill) {
    // A skill file that exists but differs from the template counts as not installed.
    state.SkillInstalled = isSkillTemplate(**skill);
  }

  auto content = readFileIfExists(state.File);
  if (!content) {
    state.Error = content.error().message;
    return state;
  }
  // No configuration file means not configured and no error.
  if (!*content) return state;

  if (agent == "codex") {
    // Configured only when the table's command resolves to this very executable. Managed only
    // records whether the start marker appears anywhere, whatever the command is.
    state.Configured = configuredExecutableMatches(codexConfiguredCommand(**content), executable);
    state.Managed = content->value().find(kManagedStartMarker) != std::string::npos;
    return state;
  }
  // Content that does not parse as a JSON object is reported in Error, and Configured stays false.
  auto document = parseJSONConfigObject(**content, state.File);
  if (!document) {
    state.Error = document.error().message;
    return state;
  }
  state.Configured = configuredExecutableMatches(jsonConfiguredCommand(*document), executable);
  return state;
}

// One report for each entry of kSupportedAgents, in that order. A failing agent does not stop the
// listing, because inspectAgent carries its error inside the report.
std::vector<agentState> listAgents(const std::string& home, const std::string& executable) {
  std::vector<agentState> states;
  states.reserve(kSupportedAgents.size());
  for (auto agent : kSupportedAgents) {
    states.push_back(inspectAgent(std::string(agent), home, executable));
  }
  return states;
}

}  // namespace vdx::agents

// configureAgent: the configuration file first, then the skill file.
#include "agents/configure_agent.h"

#include "agents/agent_paths.h"
#include "agents/codex_config.h"
#include "agents/json_agent.h"
#include "agents/skill_template.h"

namespace vdx::agents {

// Plain error without a path, because the name is not a file.
Error unsupportedAgentError(const std::string& agent) {
  return Error::plain("unsupported agent: " + agent);
}

// The name is looked up in agentPaths, so that map's keys are the supported agents; a miss fails
// before any file is read.
Result<agentState> startAgentState(const std::string& agent, const std::string& home) {
  const auto paths = agentPaths(home);
  const auto found = paths.find(agent);
  if (found == paths.end()) return fail(unsupportedAgentError(agent));
  agentState state;
  state.Agent = agent;
  state.File = found->second;
  state.SkillFile = skillFilePath(home, agent);
  return state;
}

Result<agentState> configureAgent(const std::string& agent, const std::string& home,
                                  const std::string& executable) {
  auto started = startAgentState(agent, home);
  if (!started) return started;
  agentState state = std::move(*started);

  // "codex" takes the TOML route; every other name that passed the lookup takes the JSON route and
  // receives the agent name.
  auto backup = agent == "codex" ? configureCodex(state.File, executable)
                                 : configureJSONAgent(state.File, executable, agent);
  if (!backup) return fail(backup.error());
  // Runs only after the configuration was written. If it fails, that change stays in place and
  // only the error comes back, so the caller does not receive the configuration backup's path.
  auto skillBackup = configureAgentSkill(state.SkillFile);
  if (!skillBackup) return fail(skillBackup.error());

  state.Configured = true;
  state.SkillInstalled = true;
  state.Managed = true;
  // Either backup may be empty when that file did not exist beforehand.
  state.Backup = *backup;
  state.SkillBackup = *skillBackup;
  return state;
}

}  // namespace vdx::agents

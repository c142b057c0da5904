// agentState written in field order with its omission rules.
#include "agents/agent_state.h"

namespace vdx::agents {

// Members go in in field order, which the object keeps for writing. Optional members are added
// only when set, so "managed" and "removed" appear only as true.
OrderedJson agentStateJSON(const agentState& state) {
  OrderedJson out = OrderedJson::object();
  out["agent"] = state.Agent;
  out["configured"] = state.Configured;
  out["skill_installed"] = state.SkillInstalled;
  if (state.Managed) out["managed"] = true;
  out["file"] = state.File;
  out["skill_file"] = state.SkillFile;
  if (state.Backup) out["backup"] = *state.Backup;
  if (state.SkillBackup) out["skill_backup"] = *state.SkillBackup;
  if (!state.Error.empty()) out["error"] = state.Error;
  if (state.Removed) out["removed"] = true;
  return out;
}

}  // namespace vdx::agents

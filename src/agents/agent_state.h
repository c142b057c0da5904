// agentState: the report of one agent returned by configure, inspect and remove.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"

namespace vdx::agents {

// Fields in the order in which they are written as JSON.
struct agentState {
  std::string Agent;                       // "agent", always written
  bool Configured = false;                 // "configured", always written
  bool SkillInstalled = false;             // "skill_installed", always written
  bool Managed = false;                    // "managed", left out when false
  std::string File;                        // "file", always written
  std::string SkillFile;                   // "skill_file", always written
  std::optional<std::string> Backup;       // "backup", left out when absent
  std::optional<std::string> SkillBackup;  // "skill_backup", left out when absent
  std::string Error;                       // "error", left out when empty
  bool Removed = false;                    // "removed", left out when false
};

// The record as a JSON object with its members in field order.
OrderedJson agentStateJSON(const agentState& state);

}  // namespace vdx::agents

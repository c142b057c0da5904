// removeAgent: configuration entry first, then the skill file.
#include "agents/remove_agent.h"

#include "agents/agent_paths.h"
#include "agents/atomic_write.h"
#include "agents/backup_file.h"
#include "agents/codex_toml.h"
#include "agents/configure_agent.h"
#include "agents/file_io.h"
#include "agents/json_config.h"
#include "agents/skill_template.h"

namespace vdx::agents {
namespace {

// The file's new content without the connector's entry.
Result<std::string> contentWithoutEntry(const std::string& agent, const std::string& file,
                                        const std::string& content) {
  // Codex's file is TOML and goes through the managed-block removal; every other supported agent
  // is handled as a JSON document.
  if (agent == "codex") return removeManagedTOML(content);
  // Strict parsing, so a blank configuration file is a syntax error here, while configure would
  // read it as an empty object.
  auto document = parseJSONConfigObject(content, file);
  if (!document) return fail(document.error());
  auto servers = document->find("mcpServers");
  // Other servers, and an "mcpServers" left empty, stay. A document without the entry is still
  // re-encoded, so the file is rewritten in the connector's format.
  if (servers != document->end() && servers->is_object()) servers->erase("velmora");
  auto text = jsonDocumentText(*document);
  if (!text) return fail(file + ": the configuration cannot be written as JSON");
  return *text;
}

}  // namespace

Result<agentState> removeAgent(const std::string& agent, const std::string& home) {
  // Unsupported names fail here, before any file is read, backed up or changed.
  auto started = startAgentState(agent, home);
  if (!started) return started;
  agentState state = std::move(*started);

  auto content = readFileIfExists(state.File);
  if (!content) return fail(content.error());
  if (*content) {
    // The backup comes before the new content is built, so a file that fails to parse still leaves
    // its backup behind.
    auto backup = backupFile(state.File);
    if (!backup) return fail(backup.error());
    state.Backup = *backup;
    auto updated = contentWithoutEntry(agent, state.File, **content);
    if (!updated) return fail(updated.error());
    if (auto written = atomicWrite(state.File, *updated); !written) return fail(written.error());
  }

  auto skill = readFileIfExists(state.SkillFile);
  if (!skill) return fail(skill.error());
  // Only a skill file whose trimmed text equals the template is deleted; a missing or edited one
  // is skipped and SkillBackup stays unset.
  if (*skill && isSkillTemplate(**skill)) {
    auto skillBackup = backupFile(state.SkillFile);
    if (!skillBackup) return fail(skillBackup.error());
    state.SkillBackup = *skillBackup;
    if (auto removed = removeFile(state.SkillFile); !removed) return fail(removed.error());
  }

  // Removed is set even when neither file existed, because there was nothing left to undo.
  state.Removed = true;
  return state;
}

}  // namespace vdx::agents

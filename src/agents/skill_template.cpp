// The skill text: how an agent should use the velmora MCP tools.
#include "agents/skill_template.h"

#include "agents/atomic_write.h"
#include "agents/backup_file.h"
#include "base/text.h"

namespace vdx::agents {

// The raw literal is written byte for byte as the skill file, including the front matter and the
// final newline. Comparisons trim both sides, so a copy that differs only in surrounding white
// space still counts as the template. Any change inside the text makes remove leave the file
// alone, so editing this literal stops earlier installs from being recognised.
const std::string_view kSkillTemplate =
    R"md(---
name: velmora
description: Use the Vendrix MCP tools that are available right now for Amazon seller keyword research, keyword discovery, ASIN ranking and index-status requests, and never assume that a feature which is not listed is available.
---

# Vendrix seller tools

When a user asks for Amazon seller keyword or ASIN research, first look at the tools that the "velmora" MCP server currently exposes and use the one that fits, before turning to browser or desktop automation. New tools can appear over time, so go by the names, descriptions and input schemas the server offers now rather than by a fixed list. If the capability the user wants is not exposed, say so plainly; do not invent an API, data or a result.

For keyword rankings and index status, call "start_keyword_rank_check" with the fields the user can see in the extension, then poll "get_keyword_rank_check" with the returned "job_id" until the job reaches a terminal state. On every follow-up call, pass the "updated_at" of the previous response as "after_updated_at" together with a bounded "wait_ms". A status that has not changed and is not terminal means the job is still running: never report it as a failure. There is no overall deadline for a query. Keep organic and sponsored results apart when you report them. Use "cancel_keyword_rank_check" only when the user explicitly asks to cancel.

Signing in to Amazon happens in the visible Chrome extension. When the job reports "waiting_for_login", ask the user to sign in there and keep polling. Never ask for passwords, tokens, cookies or any other Amazon sign-in data.

Pass only parameters that the user can see and set.

If the connector or the extension fails, report the specific error instead of quietly switching to another workflow.
)md";

// Both sides are trimmed with trimUnicode, so line-ending or blank-line differences at the ends do
// not matter, but differences inside the text do.
bool isSkillTemplate(std::string_view content) {
  return trimUnicode(content) == trimUnicode(kSkillTemplate);
}

// The order matters: if the backup fails, nothing is written. If the write then fails, the backup
// is kept and an error is returned instead of its path.
Result<std::optional<std::string>> configureAgentSkill(const std::string& skillFile) {
  auto backup = backupFile(skillFile);
  if (!backup) return fail(backup.error());
  // atomicWrite replaces the file in one step, so a reader sees either the old skill or the whole
  // template.
  if (auto written = atomicWrite(skillFile, kSkillTemplate); !written) {
    return fail(written.error());
  }
  return backup;
}

}  // namespace vdx::agents

// The skill file the connector installs for every agent, and writing it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vdx::agents {

// The exact text written as SKILL.md; inspect and remove compare against it after trimming.
extern const std::string_view kSkillTemplate;

// Whether a skill file's content is the template, ignoring white space at both ends.
bool isSkillTemplate(std::string_view content);

// Backs up an existing skill file (even one that already holds the template), then writes the
// template with atomicWrite, which creates the missing directories with mode 0700. Returns the
// backup's path, nothing when there was no file.
[[nodiscard]] Result<std::optional<std::string>> configureAgentSkill(const std::string& skillFile);

}  // namespace vdx::agents

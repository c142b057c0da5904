// Where each supported agent keeps its MCP configuration and the connector's skill file.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vdx::agents {

// Agent name -> configuration file under `home`:
//   "codex"  -> home/.codex/config.toml
//   "claude" -> home/.claude.json
//   "cursor" -> home/.cursor/mcp.json
// Looking a name up here is how every operation decides whether an agent is supported.
std::map<std::string, std::string> agentPaths(std::string_view home);

// home/.<agent>/skills/velmora/SKILL.md, the same rule for every agent (so Claude's skill lies
// in ~/.claude although its configuration file is ~/.claude.json).
std::string skillFilePath(std::string_view home, std::string_view agent);

// Joins path pieces with "/" and cleans the result: no doubled separators, no "." components.
std::string joinCleanPath(std::initializer_list<std::string_view> parts);

}  // namespace vdx::agents

// agentPaths and the skill file rule.
#include "agents/agent_paths.h"

#include <vector>

namespace vdx::agents {

// Joins the parts with "/" and then cleans the result as text only, without looking at the file
// system, so symbolic links are never followed. For example, {"/home/u/", ".codex", "config.toml"}
// joins to "/home/u//.codex/config.toml" and cleans to "/home/u/.codex/config.toml".
std::string joinCleanPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (auto part : parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  // Lexical cleaning: empty and "." components go, ".." takes back the component before it
  // (and stops at the root of an absolute path).
  const bool absolute = !joined.empty() && joined.front() == '/';
  std::vector<std::string_view> components;
  std::string_view rest = joined;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // A ".." with nothing before it to take back stays in a relative path. For example,
      // "../a/.." keeps "..", adds "a", and the last ".." removes "a", which leaves "..".
      if (!components.empty() && components.back() != "..") {
        components.pop_back();
        continue;
      }
      // At the root of an absolute path a ".." is dropped, so "/../x" cleans to "/x".
      if (absolute) continue;
    }
    components.push_back(piece);
  }
  std::string clean = absolute ? "/" : "";
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) clean += '/';
    clean += components[i];
  }
  // A relative input that cancels out, such as "a/..", becomes "."; an absolute one has already
  // become "/".
  if (clean.empty()) clean = ".";
  return clean;
}

// The map is built fresh on every call. With an empty home the paths are relative: "" joined with
// ".codex" and "config.toml" gives ".codex/config.toml".
std::map<std::string, std::string> agentPaths(std::string_view home) {
  return {
      {"codex", joinCleanPath({home, ".codex", "config.toml"})},
      {"claude", joinCleanPath({home, ".claude.json"})},
      {"cursor", joinCleanPath({home, ".cursor", "mcp.json"})},
  };
}

// The agent name is not checked against agentPaths here, so any name gives a path.
std::string skillFilePath(std::string_view home, std::string_view agent) {
  const std::string agentDirectory = "." + std::string(agent);
  return joinCleanPath({home, agentDirectory, "skills", "velmora", "SKILL.md"});
}

}  // namespace vdx::agents

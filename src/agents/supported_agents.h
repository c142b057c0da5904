// The agents the connector can configure, in their fixed order.
#pragma once

#include <array>
#include <string_view>

namespace vdx::agents {

inline constexpr std::array<std::string_view, 3> kSupportedAgents = {"codex", "claude", "cursor"};

inline bool isSupportedAgent(std::string_view name) {
  for (auto agent : kSupportedAgents) {
    if (agent == name) return true;
  }
  return false;
}

}  // namespace vdx::agents

// handleNativeAction and the replies it builds.
#include "nativehost/native_actions.h"

#include <algorithm>
#include <vector>

#include "agents/configure_agent.h"
#include "agents/inspect_agent.h"
#include "agents/supported_agents.h"
#include "base/constants.h"
#include "build_config.h"
#include "doctor/doctor.h"
#include "doctor/report.h"
#include "nativehost/native_protocol.h"

namespace vdx::nativehost {
namespace {

// The supported agent names in "agents", in order and without repeats; anything else in the
// list, and an "agents" member that is not a list, contributes nothing.
std::vector<std::string> chosenAgents(const Json& request) {
  // Each element is tested on its own, so non-strings and unsupported names are dropped without
  // failing the request; the linear search keeps the first occurrence, so ["cursor", "bogus",
  // "cursor", "claude"] yields ["cursor", "claude"].
  std::vector<std::string> chosen;
  auto list = request.find("agents");
  if (list == request.end() || !list->is_array()) return chosen;
  for (const auto& element : *list) {
    if (!element.is_string()) continue;
    const auto& name = element.get_ref<const std::string&>();
    if (agents::isSupportedAgent(name) &&
        std::find(chosen.begin(), chosen.end(), name) == chosen.end()) {
      chosen.push_back(name);
    }
  }
  return chosen;
}

Result<OrderedJson> configureAction(const std::string& action, const Json& request,
                                    const std::string& home, const std::string& executable) {
  auto chosen = chosenAgents(request);
  // An absent, non-list or entirely unsupported "agents" member fails the whole action before
  // anything on disk is touched.
  if (chosen.empty()) return fail(std::string(kNoAgentChosenMessage));
  std::vector<agents::agentState> results;
  for (const auto& name : chosen) {
    auto state = agents::configureAgent(name, home, executable);
    // The first failing agent ends the action with its error; agents configured earlier in the
    // list keep their changes, and their states are not reported.
    if (!state) return std::unexpected(state.error());
    results.push_back(std::move(*state));
  }
  // The members are written in ascending key order, because this reply is not passed through
  // withSortedKeys.
  return OrderedJson{
      {"action", action}, {"ok", true}, {"results", doctor::agentStatesJSON(results)}};
}

}  // namespace

OrderedJson connectorStatus(const std::string& action, const std::string& home,
                            const std::string& executable) {
  auto states = agents::listAgents(home, executable);
  // withSortedKeys puts the members into ascending key order, so the order written here does not
  // matter.
  return doctor::withSortedKeys(OrderedJson{
      {"ok", true},
      {"action", action},
      {"connector", kConnectorDisplayName},
      {"version", kConnectorVersion},
      {"publisher", build::kPublisherDomain},
      {"native_host", kNativeHostName},
      {"agents", doctor::agentStatesJSON(states)},
      {"configured_agent_count", doctor::configuredAgentCount(states)},
  });
}

OrderedJson nativeErrorReply(std::string_view code, std::string_view message) {
  // The two keys are already in ascending order, as every reply object must be.
  return OrderedJson{{"error", {{"code", code}, {"message", message}}}, {"ok", false}};
}

Result<OrderedJson> handleNativeAction(const Json& request, const std::string& home,
                                       const std::string& executable) {
  // A non-string action is read in its printed form, which never names an action.
  const std::string action = memberString(request, "action");
  // The three names share one reply and differ only in the echoed "action".
  if (action == "ping" || action == "status" || action == "detect_agents") {
    return connectorStatus(action, home, executable);
  }
  if (action == "configure") return configureAction(action, request, home, executable);
  if (action == "doctor" || action == "start_mcp") {
    // "action" is added after the report is built, and sorting afterwards moves it to its ordered
    // place among the report's keys.
    OrderedJson report = doctor::runDoctor(executable, home);
    report["action"] = action;
    return doctor::withSortedKeys(report);
  }
  // A request without "action" reads as an empty name and also ends here.
  return fail(std::string(kUnsupportedActionMessage));
}

}  // namespace vdx::nativehost

// Sorted report objects that carry agentState records.
#include "doctor/report.h"

#include <algorithm>
#include <string>

namespace vdx::doctor {

// A value that is not an object is returned unchanged. Only the top-level keys are sorted, and
// nested objects keep their own order; for example, {"ok", "agents"} becomes {"agents", "ok"}.
OrderedJson withSortedKeys(const OrderedJson& object) {
  if (!object.is_object()) return object;
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());  // std::string compares bytes as unsigned char
  OrderedJson sorted = OrderedJson::object();
  for (const auto& key : keys) sorted[key] = object.at(key);
  return sorted;
}

OrderedJson agentStatesJSON(const std::vector<agents::agentState>& states) {
  OrderedJson list = OrderedJson::array();
  for (const auto& state : states) list.push_back(agents::agentStateJSON(state));
  return list;
}

// An agent counts only when it is both configured and has its skill installed; either one alone
// does not count.
int configuredAgentCount(const std::vector<agents::agentState>& states) {
  return static_cast<int>(std::count_if(states.begin(), states.end(), [](const auto& s) {
    return s.Configured && s.SkillInstalled;
  }));
}

}  // namespace vdx::doctor

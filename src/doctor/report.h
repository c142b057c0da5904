// Building report objects whose top level is a key/value table but which carry records.
#pragma once

#include <vector>

#include "agents/agent_state.h"
#include "base/json.h"

namespace vdx::doctor {

// `object` with its top-level members re-inserted in ascending byte order of their keys. Used
// for reports that hold `agentState` records: the records keep their field order inside.
OrderedJson withSortedKeys(const OrderedJson& object);

// The records as a JSON array, each in its field order.
OrderedJson agentStatesJSON(const std::vector<agents::agentState>& states);

// How many agents have both their configuration entry and their skill file.
int configuredAgentCount(const std::vector<agents::agentState>& states);

}  // namespace vdx::doctor

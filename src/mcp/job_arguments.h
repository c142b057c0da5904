// How the job tools read their arguments: the job id of the tool's own kind and the poll wait.
#pragma once

#include <string_view>

#include "base/json.h"

namespace vdx::mcp {

// True when `id` starts with the tool's own `prefix` ("rk_" or "ag_") and is a well-formed job
// id; an id of the other kind counts as malformed.
bool jobIDFitsTool(std::string_view id, std::string_view prefix);

// The wait of a "get" tool in milliseconds: "wait_ms" as a JSON number with its fraction
// dropped (toward zero), the default 20000 when absent or of any other type, then brought into
// 0..25000.
long long pollWaitMilliseconds(const Json& arguments);

}  // namespace vdx::mcp

// The built-in tools as "tools/list" describes them, and the one shape of every tool result.
#pragma once

#include "base/json.h"

namespace vdx::mcp {

// The three keyword-rank tools: start, get, cancel, in this order. A new list on every call.
Json mcpTools();
// The two generic job tools for catalog features: "get_vendrix_job", "cancel_vendrix_job".
Json futureJobTools();
// The input schema of "start_keyword_rank_check".
Json startInputSchema();

// {"content": [{"type": "text", "text": jsonString(structured)}], "structuredContent":
// structured, "isError": isError}.
Json toolResult(const Json& structured, bool isError);

}  // namespace vdx::mcp

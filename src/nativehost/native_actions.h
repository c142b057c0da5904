// The actions the companion extension can ask for over native messaging.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace vdx::nativehost {

// Answers one request object. Actions, compared exactly: "ping", "status", "detect_agents"
// (the status document), "configure" (configures the agents named in "agents"), "doctor",
// "start_mcp" (the self-test report). Anything else fails with "unsupported native action".
// Reply objects have their members in ascending key order.
Result<OrderedJson> handleNativeAction(const Json& request, const std::string& home,
                                       const std::string& executable);

// {"action", "agents", "configured_agent_count", "connector", "native_host", "ok", "publisher",
// "version"} for the agents found under `home`.
OrderedJson connectorStatus(const std::string& action, const std::string& home,
                            const std::string& executable);

// {"error": {"code", "message"}, "ok": false}
OrderedJson nativeErrorReply(std::string_view code, std::string_view message);

}  // namespace vdx::nativehost

// The doctor's MCP check: run `serve` as a child and verify its handshake and tool list.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/json.h"

namespace vdx::doctor {

// How long the child has, after the requests were written, to answer both of them.
inline constexpr std::chrono::milliseconds kMCPStartupTimeout{8000};
inline constexpr std::string_view kTimedOutMessage = "MCP startup check timed out";
// Standard error kept from the child; more is read (so the child never blocks) and dropped.
inline constexpr size_t kMaxChildStderrBytes = size_t{1} << 20;

// Starts `executable serve` with piped standard streams, sends "initialize", the "initialized"
// notification and "tools/list", and waits up to `timeout` for replies 1 and 2. The child is
// killed (SIGKILL) and reaped before this returns, whatever happened. Never fails: every problem
// is a report with "ok": false. Report shapes, by outcome:
//   not started:         {"error", "ok"}
//   reading failed:      {"error", "ok"}
//   answered or ended:   {"ok", "server_name", "tool_count", "tools"}
//   timed out:           {"error", "ok", "stderr"}
Json verifyMCPStartup(const std::string& executable,
                      std::chrono::milliseconds timeout = kMCPStartupTimeout);

// The verdict on both replies: {"ok", "server_name", "tool_count", "tools"}. Missing or wrongly
// typed members count as empty; "ok" needs the server "velmora" and the three keyword-rank tools.
Json evaluateReplies(const Json& initializeReply, const Json& toolsReply);

}  // namespace vdx::doctor

// Fixed numbers and texts of the MCP session that the code and the tests both refer to.
#pragma once

#include <cstddef>
#include <string_view>

namespace vdx::mcp {

// Input lines: the reader's buffer starts small and may grow up to the line limit.
inline constexpr size_t kInitialLineBytes = 64 << 10;
inline constexpr size_t kMaxLineBytes = 4 << 20;

// Long polls of the "get" tools, in milliseconds.
inline constexpr long long kDefaultWaitMs = 20000;
inline constexpr long long kMaxWaitMs = 25000;

inline constexpr std::string_view kKeywordRankPrefix = "rk_";
inline constexpr std::string_view kFeaturePrefix = "ag_";

inline constexpr int kMethodNotFoundCode = -32601;
inline constexpr std::string_view kMethodNotFoundMessage = "Method not found";

inline constexpr std::string_view kInvalidInputLog = "[velmora-mcp] Invalid JSON-RPC input";
inline constexpr std::string_view kCatalogRefreshLog = "[velmora-mcp] catalog refresh: ";

// Supported agents and the value for none.
inline constexpr std::string_view kUnknownAgent = "unknown";

}  // namespace vdx::mcp

// The signed catalog document: its records, the version comparison, and validateCatalog.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vdx::catalog {

// One entry of the payload's "tools".
struct catalogTool {
  std::string Name;
  std::string Version;
  std::string Description;
  Json InputSchema;  // the "input_schema" object as read; null when the catalog gave none
  std::string Executor;
  std::string MinExtensionVersion;  // empty when absent
};

// The signed body of a catalog, decoded.
struct catalogPayload {
  int64_t FormatVersion = 0;
  int64_t CatalogVersion = 0;  // 0 stands for "no catalog in force"
  std::string MinConnectorVersion;
  std::vector<catalogTool> Tools;
};

// A catalog that passed every rule: the payload and its tools by name (ascending byte order).
struct validatedCatalog {
  catalogPayload payload;
  std::map<std::string, catalogTool> tools;
};

// True when both are valid versions (three dot-separated non-negative decimal numbers that fit
// 64 bits, optional sign character, leading zeros ignored) and `have` >= `want`.
bool versionAtLeast(std::string_view have, std::string_view want);
inline bool isValidVersion(std::string_view v) { return versionAtLeast(v, "0.0.0"); }

// Verifies `signature` (standard Base64 of an Ed25519 signature) over the exact `payload` bytes
// with `key` (32 raw bytes, or empty when the connector has none), and only then decodes and
// checks the payload. Pure; every failure is a plain error with the first failing rule's text.
[[nodiscard]] Result<validatedCatalog> validateCatalog(std::string_view payload,
                                                       std::string_view signature,
                                                       std::string_view key);

// True when `name` is one of the built-in tool names a catalog may not take.
bool isBuiltInToolName(std::string_view name);

// The MCP tool definition of a catalog tool as "tools/list" shows it: "name", "description",
// "inputSchema" (the catalog's "input_schema" unchanged) and "annotations".
Json mcpToolDefinition(const catalogTool& tool);

}  // namespace vdx::catalog

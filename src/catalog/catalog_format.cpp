// Strict decoding and rule checking of signed catalogs, after the signature has been verified.
#include "catalog/catalog_format.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/constants.h"
#include "base/crypto.h"
#include "catalog/catalog_constants.h"
#include "catalog/feature_schema.h"

namespace vdx::catalog {
namespace {

std::string kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_float:
      return "number with fraction or exponent";
    default:
      // The default covers integer and unsigned values, which share the word "number".
      return "number";
  }
}

std::unexpected<Error> wrongType(std::string_view where, std::string_view key, const Json& v,
                                 std::string_view want) {
  // For example: catalog tool 0: "name" must be a string, not number.
  return fail(std::string(where) + ": \"" + std::string(key) + "\" must be " + std::string(want) +
              ", not " + kindOf(v));
}

// Members decode strictly: null leaves the zero value; anything else must have the member's JSON
// type, and an integer must be an integer literal. Messages quote unknown keys as JSON strings,
// so that they stay on one line in the error log.
Status readString(std::string_view where, std::string_view key, const Json& v, std::string& out) {
  // Null leaves `out` as it was, so the member keeps its default.
  if (v.is_null()) return {};
  if (!v.is_string()) return wrongType(where, key, v, "a string");
  out = v.get<std::string>();
  return {};
}

Status readInteger(std::string_view where, std::string_view key, const Json& v, int64_t& out) {
  if (v.is_null()) return {};
  // Unsigned is tested first because nlohmann's is_number_integer is also true for unsigned
  // values. 9223372036854775808 is rejected instead of wrapping to a negative number.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return fail(std::string(where) + ": \"" + std::string(key) + "\" is out of range");
    }
    out = static_cast<int64_t>(u);
    return {};
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return {};
  }
  // Literals such as 1.0 or 1e3 are floats to the parser and are rejected, even when their value
  // is whole.
  return wrongType(where, key, v, "an integer without fraction or exponent");
}

Result<catalogTool> decodeTool(const Json& v, size_t index) {
  std::string where = "catalog tool " + std::to_string(index);
  if (!v.is_object()) return fail(where + ": must be an object, not " + kindOf(v));
  catalogTool tool;
  // Decoding stops at the first unknown key or wrongly typed member.
  for (const auto& [key, value] : v.items()) {
    Status st;
    if (key == "name") {
      st = readString(where, key, value, tool.Name);
    } else if (key == "version") {
      st = readString(where, key, value, tool.Version);
    } else if (key == "description") {
      st = readString(where, key, value, tool.Description);
    } else if (key == "input_schema") {
      // Only the type is checked here. A null or object schema is stored as it is, and its
      // contents are judged later in checkTool.
      if (!value.is_null() && !value.is_object()) {
        return wrongType(where, key, value, "an object");
      }
      tool.InputSchema = value;
    } else if (key == "executor") {
      st = readString(where, key, value, tool.Executor);
    } else if (key == "min_extension_version") {
      st = readString(where, key, value, tool.MinExtensionVersion);
    } else {
      // The key is quoted through jsonString, so control characters in it are escaped and the
      // message stays on one line.
      return fail(where + ": unknown key " + jsonString(Json(key)));
    }
    if (!st) return std::unexpected(st.error());
  }
  return tool;
}

Result<catalogPayload> decodePayload(std::string_view bytes) {
  auto tree = parseJSON(bytes);
  if (!tree) return std::unexpected(tree.error());
  constexpr std::string_view where = "catalog payload";
  if (!tree->is_object()) {
    return fail(std::string(where) + ": must be an object, not " + kindOf(*tree));
  }
  catalogPayload payload;
  for (const auto& [key, value] : tree->items()) {
    Status st;
    if (key == "format_version") {
      st = readInteger(where, key, value, payload.FormatVersion);
    } else if (key == "catalog_version") {
      st = readInteger(where, key, value, payload.CatalogVersion);
    } else if (key == "min_connector_version") {
      st = readString(where, key, value, payload.MinConnectorVersion);
    } else if (key == "tools") {
      // A null tools member yields no tools. The continue is harmless because st is still success.
      if (value.is_null()) continue;
      if (!value.is_array()) return wrongType(where, key, value, "an array");
      for (size_t i = 0; i < value.size(); ++i) {
        // The index is the array position from 0, and the first bad tool's error is returned.
        auto tool = decodeTool(value[i], i);
        if (!tool) return std::unexpected(tool.error());
        payload.Tools.push_back(std::move(*tool));
      }
    } else {
      return fail(std::string(where) + ": unknown key " + jsonString(Json(key)));
    }
    if (!st) return std::unexpected(st.error());
  }
  return payload;
}

bool isToolName(std::string_view name) {
  // Matches kToolNamePattern by hand: "ab1" passes, "ab" is too short, and "1ab" fails on its
  // first character.
  if (name.size() < 3 || name.size() > 64) return false;
  if (name.front() < 'a' || name.front() > 'z') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool isClosedEmptySchema(const Json& schema) {
  // Only {"type":"object","additionalProperties":false} passes. Any third member makes the size
  // check fail.
  if (!schema.is_object() || schema.size() != 2) return false;
  auto type = schema.find("type");
  auto additional = schema.find("additionalProperties");
  return type != schema.end() && type->is_string() && type->get<std::string>() == "object" &&
         additional != schema.end() && additional->is_boolean() && !additional->get<bool>();
}

// The order of the checks decides which message a faulty tool gets: metadata, then a built-in
// name, then a duplicate, then the executor rules. `earlier` holds the tools already accepted.
Status checkTool(const catalogTool& tool, const std::map<std::string, catalogTool>& earlier) {
  if (!isToolName(tool.Name) || tool.Description.size() < kMinDescriptionBytes ||
      tool.Description.size() > kMaxDescriptionBytes || !isValidVersion(tool.Version)) {
    return fail(std::string(kErrToolMetadata));
  }
  if (isBuiltInToolName(tool.Name)) return fail(std::string(kErrShadowsBuiltIn));
  if (earlier.contains(tool.Name)) return fail(std::string(kErrDuplicateTool));
  if (tool.Executor == kExtensionFeatureExecutor) {
    // A feature tool may not take the capability tool's name, and it needs a valid minimum
    // extension version. After that, the result of the schema check is the tool's result.
    if (tool.Name == kCapabilityToolName || !isValidVersion(tool.MinExtensionVersion)) {
      return fail(std::string(kErrFeatureRequirement));
    }
    return validateFeatureSchema(tool.InputSchema);
  }
  if (tool.Executor == kCapabilitiesExecutor) {
    // The capability executor accepts only the capability tool's name, with no extension version
    // and the closed empty schema.
    if (tool.Name != kCapabilityToolName || !tool.MinExtensionVersion.empty() ||
        !isClosedEmptySchema(tool.InputSchema)) {
      return fail(std::string(kErrLocalCapability));
    }
    return {};
  }
  // Any other executor, including an empty one, is rejected.
  return fail(std::string(kErrExecutorNotAllowed));
}

}  // namespace

bool isBuiltInToolName(std::string_view name) {
  return std::find(std::begin(kBuiltInToolNames), std::end(kBuiltInToolNames), name) !=
         std::end(kBuiltInToolNames);
}

Result<validatedCatalog> validateCatalog(std::string_view payload, std::string_view signature,
                                         std::string_view key) {
  // The key's length is checked before the signature is looked at.
  if (key.size() != kEd25519PublicKeyBytes) return fail(std::string(kErrKeyUnavailable));
  auto sig = base64Decode(signature);
  // A base64 fault gives the same message as a failed verification.
  if (!sig) return fail(std::string(kErrSignatureInvalid));
  // The signature covers these exact bytes; nothing of them is parsed before it verifies.
  if (sig->size() != kEd25519SignatureBytes || !ed25519Verify(*sig, payload, key)) {
    return fail(std::string(kErrSignatureInvalid));
  }

  // Parsing starts only once the signature has verified over the raw bytes.
  auto decoded = decodePayload(payload);
  if (!decoded) return std::unexpected(decoded.error());
  validatedCatalog result;
  result.payload = std::move(*decoded);
  const catalogPayload& p = result.payload;
  // The catalog version must be at least 1. The minimum connector version must be valid and no
  // newer than kConnectorVersion.
  if (p.FormatVersion != kCatalogFormatVersion || p.CatalogVersion < 1 ||
      !isValidVersion(p.MinConnectorVersion) ||
      !versionAtLeast(kConnectorVersion, p.MinConnectorVersion)) {
    return fail(std::string(kErrIncompatible));
  }
  // The count is checked before any tool, so an over-long list fails with this message even if its
  // tools are also malformed.
  if (p.Tools.size() > kMaxCatalogTools) return fail(std::string(kErrTooManyTools));
  for (const catalogTool& tool : p.Tools) {
    if (auto st = checkTool(tool, result.tools); !st) return std::unexpected(st.error());
    // A tool is inserted only after its check passes, so a second tool with the same name hits the
    // duplicate check.
    result.tools.emplace(tool.Name, tool);
  }
  return result;
}

Json mcpToolDefinition(const catalogTool& tool) {
  // The capability tool is marked read-only and idempotent, a feature tool is marked open-world,
  // and neither is destructive.
  bool capability = tool.Executor == kCapabilitiesExecutor;
  bool feature = tool.Executor == kExtensionFeatureExecutor;
  Json annotations = Json::object();
  annotations["readOnlyHint"] = capability;
  annotations["destructiveHint"] = false;
  annotations["idempotentHint"] = capability;
  annotations["openWorldHint"] = feature;
  Json def = Json::object();
  def["name"] = tool.Name;
  def["description"] = tool.Description;
  def["inputSchema"] = tool.InputSchema;
  def["annotations"] = std::move(annotations);
  return def;
}

}  // namespace vdx::catalog

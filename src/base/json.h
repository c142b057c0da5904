// JSON reading and writing with the rules every output of the connector follows.
//
// Writing: keys of key/value tables (`Json`, a std::map underneath) come out in ascending byte
// order; fixed records (`OrderedJson`) in field order. U+2028 and U+2029 are always escaped,
// "<", ">" and "&" only in the HTML-safe form, invalid UTF-8 is written as \ufffd. Integers are
// written exactly; doubles in the shortest form that reads back to the same value, without
// ".0", with an exponent only below 1e-6 and from 1e21 on. NaN and infinities cannot be written.
//
// Reading: exactly one value per text (white space around it allowed), a repeated key keeps its
// last value, invalid UTF-8 and lone surrogates inside strings become U+FFFD, nesting deeper
// than kMaxJSONDepth is refused. Integer literals that fit 64 bits stay integers; every other
// number is a double.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vdx {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Reading, copying, comparing and writing a value all recurse once per level, also on threads
// with small stacks (512 KiB for secondary threads on macOS, and much more per level under the
// sanitizers), so the bound is kept well below what such a stack holds.
inline constexpr int kMaxJSONDepth = 512;

struct JsonStyle {
  bool indent = false;    // two spaces per level, "key": value; empty containers stay {} and []
  bool htmlSafe = false;  // "<", ">", "&" as \u003c, \u003e, \u0026
};

// The encoded text, or nothing when the value holds a NaN or an infinity.
std::optional<std::string> encodeJSON(const Json& value, JsonStyle style);
std::optional<std::string> encodeJSON(const OrderedJson& value, JsonStyle style);

// Compact, HTML-safe; empty text when the value cannot be encoded. Used for tool-result text,
// MCP messages, bridge bodies and native messages.
std::string jsonString(const Json& value);

// Writes the value to standard output followed by one newline; not HTML-safe. Command output.
Status writeJSON(const Json& value, bool indent);
Status writeJSON(const OrderedJson& value, bool indent);

// The form of JSON files the connector writes for agents and browsers: indented by two
// spaces, HTML-safe, ending with a newline. Nothing when the value cannot be encoded.
std::optional<std::string> jsonDocumentText(const Json& value);
std::optional<std::string> jsonDocumentText(const OrderedJson& value);

// Parses exactly one JSON value. Errors are plain, with a short description of the fault.
Result<Json> parseJSON(std::string_view text);

// A loosely typed member read as text: absent or null gives "", a string itself, a number its
// JSON form (5 -> "5"), a boolean "true"/"false", arrays and objects their compact JSON.
std::string stringValue(const Json* value);
std::string stringValue(const Json& value);
// The member `key` of `object` read as above; "" when `object` is not an object.
std::string memberString(const Json& object, std::string_view key);

}  // namespace vdx

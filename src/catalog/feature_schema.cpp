// The feature-schema subset and the argument check, rule by rule in their fixed order.
#include "catalog/feature_schema.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/text.h"
#include "catalog/catalog_constants.h"

namespace vdx::catalog {
namespace {

// Both build a plain error; failFor("invalid value for ", "count") reads "invalid value for
// count".
Status failWith(std::string_view message) { return fail(std::string(message)); }
Status failFor(std::string_view prefix, std::string_view name) {
  return fail(std::string(prefix) + std::string(name));
}

// A JSON number without fractional part (3 and 3.0 count, 3.5 does not) within `lo`..`hi`.
// Integers beyond 64 bits arrive as doubles and are simply out of range here.
bool isWholeNumberIn(const Json& v, int64_t lo, int64_t hi) {
  // Unsigned integers are compared only when hi is non-negative, so the cast of hi cannot wrap;
  // once u <= hi it also fits int64_t for the lo test.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return hi >= 0 && u <= static_cast<uint64_t>(hi) && static_cast<int64_t>(u) >= lo;
  }
  // Reached for signed integers only, since unsigned ones returned above.
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    return i >= lo && i <= hi;
  }
  // NaN and infinities fail isfinite and 3.5 fails the trunc test, while 3.0 within the bounds
  // passes.
  if (v.is_number_float()) {
    double d = v.get<double>();
    return std::isfinite(d) && std::trunc(d) == d && d >= static_cast<double>(lo) &&
           d <= static_cast<double>(hi);
  }
  return false;
}

// The value of a whole number already known to lie within 0..kMaxIntegerBound.
int64_t wholeValue(const Json& v) {
  // The float branch goes first; truncating is exact because the value is whole and in range.
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  return v.get<int64_t>();
}

bool isFieldName(std::string_view name) {
  // Names are 1 to 40 characters, a lowercase ASCII letter then lowercase letters, digits or '_':
  // "page_2" passes, "2page" and "Page" do not.
  if (name.empty() || name.size() > 40) return false;
  if (name.front() < 'a' || name.front() > 'z') return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Takes a pointer so member() results can be passed straight in; a missing member is simply not a
// match.
bool isString(const Json* v, std::string_view want) {
  return v && v->is_string() && v->get_ref<const std::string&>() == want;
}

// Only a JSON false counts; an absent key, 0 or "false" does not.
bool isFalse(const Json* v) { return v && v->is_boolean() && !v->get<bool>(); }

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Allowed keys may be absent, and an empty object passes.
bool onlyKeys(const Json& object, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return false;
  }
  return true;
}

Status checkStringField(const Json& field) {
  if (!onlyKeys(field, {"type", "maxLength", "enum"})) {
    return failWith("unsupported string field keyword");
  }
  const Json* maxLength = member(field, "maxLength");
  // maxLength is required and must be whole within 1..kMaxStringLength; enum is optional but, when
  // present, must be a non-empty array of strings with at most kMaxEnumEntries entries.
  if (!maxLength || !isWholeNumberIn(*maxLength, 1, kMaxStringLength)) {
    return failWith("string field needs bounded maxLength");
  }
  if (const Json* e = member(field, "enum")) {
    if (!e->is_array() || e->empty() || e->size() > kMaxEnumEntries ||
        !std::all_of(e->begin(), e->end(), [](const Json& x) { return x.is_string(); })) {
      return failWith("string enum is invalid");
    }
  }
  return {};
}

Status checkIntegerField(const Json& field) {
  const Json* lo = member(field, "minimum");
  const Json* hi = member(field, "maximum");
  // Both bounds must be whole within 0..kMaxIntegerBound with maximum >= minimum, so minimum 5,
  // maximum 5 is accepted and minimum 6, maximum 5 is not; extra keys give the same message.
  if (!lo || !hi || !isWholeNumberIn(*lo, 0, kMaxIntegerBound) ||
      !isWholeNumberIn(*hi, 0, kMaxIntegerBound) || wholeValue(*hi) < wholeValue(*lo) ||
      !onlyKeys(field, {"type", "minimum", "maximum"})) {
    return failWith("integer field needs bounds");
  }
  return {};
}

Status checkArrayField(const Json& field) {
  const Json* items = member(field, "items");
  // Three keys, with items required here and maxItems below, means an accepted field is exactly
  // {type, items, maxItems}; items must be exactly {type: "string", maxLength}.
  if (!items || !items->is_object() || !isString(member(*items, "type"), "string") ||
      items->size() != 2 || field.size() != 3) {
    return failWith("array must contain bounded strings");
  }
  if (!onlyKeys(*items, {"type", "maxLength"})) return failWith("unsupported array item keyword");
  const Json* itemLength = member(*items, "maxLength");
  if (!itemLength || !isWholeNumberIn(*itemLength, 1, kMaxStringLength)) {
    return failWith("array item length is invalid");
  }
  const Json* maxItems = member(field, "maxItems");
  if (!maxItems || !isWholeNumberIn(*maxItems, 1, kMaxArrayItems)) {
    return failWith("array length is invalid");
  }
  return {};
}

Status checkField(const std::string& name, const Json& field) {
  // Checked in order: name, object shape, keys from the union of all types, then the type's own
  // rules; a boolean field must be exactly {"type": "boolean"}, and a missing or other type is
  // unsupported.
  if (!isFieldName(name)) return failWith("feature field name is invalid");
  if (!field.is_object()) return failWith("feature field schema is invalid");
  if (!onlyKeys(field, {"type", "maxLength", "enum", "minimum", "maximum", "maxItems", "items"})) {
    return failWith("unsupported feature field keyword");
  }
  const Json* type = member(field, "type");
  if (isString(type, "string")) return checkStringField(field);
  if (isString(type, "boolean")) {
    if (field.size() != 1) return failWith("boolean field schema is invalid");
    return {};
  }
  if (isString(type, "integer")) return checkIntegerField(field);
  if (isString(type, "array")) return checkArrayField(field);
  return failWith("feature field type is unsupported");
}

// Characters as the argument rules count them: code points, each invalid byte one.
bool fitsLength(const Json& value, const Json* maxLength) {
  // Non-strings and a missing maxLength fail; "héllo" is six bytes but five code points, so it
  // fits maxLength 5.
  return value.is_string() && maxLength &&
         static_cast<int64_t>(codePointCount(value.get_ref<const std::string&>())) <=
             wholeValue(*maxLength);
}

Status checkArgument(const std::string& name, const Json& field, const Json& value) {
  constexpr std::string_view kInvalid = "invalid value for ";
  const Json* type = member(field, "type");
  // Null is rejected for every type; the lookups below return an invalid value rather than failing
  // when the field lacks a member.
  if (value.is_null()) return failFor(kInvalid, name);
  if (isString(type, "string")) {
    if (!fitsLength(value, member(field, "maxLength"))) return failFor(kInvalid, name);
    if (const Json* e = member(field, "enum")) {
      // Enum membership uses JSON equality, so the value must equal an entry exactly.
      if (std::find(e->begin(), e->end(), value) == e->end()) {
        return failFor("unsupported value for ", name);
      }
    }
    return {};
  }
  if (isString(type, "boolean")) {
    if (!value.is_boolean()) return failFor(kInvalid, name);
    return {};
  }
  if (isString(type, "integer")) {
    const Json* lo = member(field, "minimum");
    const Json* hi = member(field, "maximum");
    // The schema's bounds feed isWholeNumberIn, so 4.0 is accepted for a field with bounds 0..10.
    if (!lo || !hi || !isWholeNumberIn(value, wholeValue(*lo), wholeValue(*hi))) {
      return failFor(kInvalid, name);
    }
    return {};
  }
  if (isString(type, "array")) {
    const Json* maxItems = member(field, "maxItems");
    // The array may hold at most maxItems entries, each a string within items.maxLength; the first
    // bad item decides the message.
    if (!value.is_array() || !maxItems ||
        static_cast<int64_t>(value.size()) > wholeValue(*maxItems)) {
      return failFor(kInvalid, name);
    }
    const Json* items = member(field, "items");
    const Json* itemLength = items && items->is_object() ? member(*items, "maxLength") : nullptr;
    for (const Json& item : value) {
      if (!fitsLength(item, itemLength)) return failFor("invalid array item for ", name);
    }
    return {};
  }
  return failFor(kInvalid, name);
}

}  // namespace

Status validateFeatureSchema(const Json& schema) {
  // Checks run in a fixed order and the first failure is returned: closed top-level object with at
  // most kMaxSchemaTopLevelKeys keys, allowed keywords, a non-empty properties object of at most
  // kMaxFeatureFields, each field, then the optional required list.
  if (!schema.is_object() || !isString(member(schema, "type"), "object") ||
      !isFalse(member(schema, "additionalProperties")) || schema.size() > kMaxSchemaTopLevelKeys) {
    return failWith("feature schema must be a closed object");
  }
  if (!onlyKeys(schema, {"type", "additionalProperties", "properties", "required"})) {
    return failWith("unsupported feature schema keyword");
  }
  const Json* properties = member(schema, "properties");
  if (!properties || !properties->is_object() || properties->empty() ||
      properties->size() > kMaxFeatureFields) {
    return failWith("feature schema properties are invalid");
  }
  for (const auto& [name, field] : properties->items()) {
    if (auto st = checkField(name, field); !st) return st;
  }
  const Json* required = member(schema, "required");
  if (!required) return {};
  if (!required->is_array() || required->size() > properties->size()) {
    return failWith("required fields are invalid");
  }
  std::set<std::string> seen;
  for (const Json& entry : *required) {
    if (!entry.is_string()) return failWith("required field is invalid");
    const std::string& name = entry.get_ref<const std::string&>();
    // required may not repeat a name or name something outside properties: ["a", "a"] fails even
    // when "a" is a property.
    if (!seen.insert(name).second || !properties->contains(name)) {
      return failWith("required field is invalid");
    }
  }
  return {};
}

Status validateFeatureArgs(const Json& schema, const Json& args) {
  // The size of the serialised arguments is checked first, before any per-argument rule.
  if (jsonString(args).size() > kMaxFeatureArgsBytes) {
    return failWith("feature arguments are too large");
  }
  const Json* properties = schema.is_object() ? member(schema, "properties") : nullptr;
  if (args.is_object()) {
    // Unknown and invalid arguments are reported before missing ones, and the first one found in
    // iteration order decides the message.
    for (const auto& [name, value] : args.items()) {
      const Json* field =
          properties && properties->is_object() ? member(*properties, name) : nullptr;
      if (!field) return failFor("unknown feature argument: ", name);
      if (auto st = checkArgument(name, *field, value); !st) return st;
    }
  }
  const Json* required = schema.is_object() ? member(schema, "required") : nullptr;
  if (required && required->is_array()) {
    for (const Json& entry : *required) {
      // Non-string entries are skipped here; validateFeatureSchema already refuses them.
      if (!entry.is_string()) continue;
      const std::string& name = entry.get_ref<const std::string&>();
      if (!args.is_object() || !args.contains(name)) {
        return failFor("missing feature argument: ", name);
      }
    }
  }
  return {};
}

}  // namespace vdx::catalog

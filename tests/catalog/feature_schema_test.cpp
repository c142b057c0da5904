// The feature-schema subset and argument checks, with the boundary values of every rule.
#include "catalog/feature_schema.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"

namespace vdx::catalog {
namespace {

// A closed schema around one field named "f".
Json oneField(const std::string& fieldJSON) {
  // The result has exactly three top-level keys and no "required", so it passes the closed-object
  // and required checks and leaves the field schema under "f" as the only thing a case exercises.
  return Json::parse(R"({"type":"object","additionalProperties":false,"properties":{"f":)" +
                     fieldJSON + "}}");
}

// Builds boolean fields named f0, f1, … up to count-1. Every name is valid under the name rules,
// so the property count is the only thing under test. With count 0 the loop never runs and the
// schema has no "properties" key at all.
Json manyFields(int count) {
  Json schema = Json::parse(R"({"type":"object","additionalProperties":false})");
  for (int i = 0; i < count; ++i) {
    schema["properties"]["f" + std::to_string(i)] = Json::parse(R"({"type":"boolean"})");
  }
  return schema;
}

// Builds a JSON list of distinct strings. For example, count 3 gives ["v0","v1","v2"]: the first
// pass adds "v0" with no comma, and each later pass adds a comma before its entry.
std::string stringsArray(int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) out += (i ? ",\"v" : "\"v") + std::to_string(i) + "\"";
  return out + "]";
}

// Each case is built to trip one rule while passing all the rules checked before it. Expected
// messages are compared exactly, so rewording a message in the validator breaks these cases.
TEST(ValidateFeatureSchema, AppliesEveryRuleInOrder) {
  const std::string kStringField = R"({"type":"string","maxLength":10})";
  struct Case {
    const char* name;
    Json schema;
    std::string expected;  // empty: accepted
  };
  // Some neighbouring cases fix which check wins when several apply. A schema with five top-level
  // keys fails as not closed, while four keys with an unknown "description" fail as an unsupported
  // keyword. A boolean or integer field with a stray "maxLength" gets its type's own error, not
  // the generic keyword one. An array with a fourth key fails on its shape before "maxItems" 0 is
  // judged. Whole-valued numbers such as 10.0 and 1e1 pass as "maxLength", but 10.5 does not. Enum
  // entries longer than "maxLength" are allowed here and only rejected later, against arguments.
  const Case kCases[] = {
      {"absent", Json(), "feature schema must be a closed object"},
      {"not an object", Json::array(), "feature schema must be a closed object"},
      {"type absent",
       Json::parse(R"({"additionalProperties":false,"properties":{"f":{"type":"boolean"}}})"),
       "feature schema must be a closed object"},
      {"type array",
       Json::parse(
           R"({"type":"array","additionalProperties":false,"properties":{"f":{"type":"boolean"}}})"),
       "feature schema must be a closed object"},
      {"additionalProperties absent",
       Json::parse(R"({"type":"object","properties":{"f":{"type":"boolean"}}})"),
       "feature schema must be a closed object"},
      {"additionalProperties true",
       Json::parse(
           R"({"type":"object","additionalProperties":true,"properties":{"f":{"type":"boolean"}}})"),
       "feature schema must be a closed object"},
      {"additionalProperties 0",
       Json::parse(
           R"({"type":"object","additionalProperties":0,"properties":{"f":{"type":"boolean"}}})"),
       "feature schema must be a closed object"},
      {"five keys, even description",
       Json::parse(
           R"({"type":"object","additionalProperties":false,"properties":{"f":{"type":"boolean"}},"required":[],"description":"x"})"),
       "feature schema must be a closed object"},
      {"four keys with description",
       Json::parse(
           R"({"type":"object","additionalProperties":false,"properties":{"f":{"type":"boolean"}},"description":"x"})"),
       "unsupported feature schema keyword"},
      {"properties absent", Json::parse(R"({"type":"object","additionalProperties":false})"),
       "feature schema properties are invalid"},
      {"properties empty",
       Json::parse(R"({"type":"object","additionalProperties":false,"properties":{}})"),
       "feature schema properties are invalid"},
      {"properties a list",
       Json::parse(R"({"type":"object","additionalProperties":false,"properties":[]})"),
       "feature schema properties are invalid"},
      {"16 properties", manyFields(16), ""},
      {"17 properties", manyFields(17), "feature schema properties are invalid"},
      {"one-character name", oneField(kStringField), ""},
      {"40-character name",
       Json::parse(R"({"type":"object","additionalProperties":false,"properties":{")" +
                   std::string(40, 'a') + R"(":{"type":"boolean"}}})"),
       ""},
      {"41-character name",
       Json::parse(R"({"type":"object","additionalProperties":false,"properties":{")" +
                   std::string(41, 'a') + R"(":{"type":"boolean"}}})"),
       "feature field name is invalid"},
      {"name starting with digit",
       Json::parse(
           R"({"type":"object","additionalProperties":false,"properties":{"1a":{"type":"boolean"}}})"),
       "feature field name is invalid"},
      {"name starting with underscore",
       Json::parse(
           R"({"type":"object","additionalProperties":false,"properties":{"_a":{"type":"boolean"}}})"),
       "feature field name is invalid"},
      {"name with capital",
       Json::parse(
           R"({"type":"object","additionalProperties":false,"properties":{"aB":{"type":"boolean"}}})"),
       "feature field name is invalid"},
      {"field not an object", oneField("true"), "feature field schema is invalid"},
      {"pattern keyword", oneField(R"({"type":"string","maxLength":10,"pattern":"x"})"),
       "unsupported feature field keyword"},
      {"description keyword", oneField(R"({"type":"boolean","description":"x"})"),
       "unsupported feature field keyword"},
      {"string with minimum", oneField(R"({"type":"string","maxLength":10,"minimum":1})"),
       "unsupported string field keyword"},
      {"maxLength absent", oneField(R"({"type":"string"})"),
       "string field needs bounded maxLength"},
      {"maxLength 0", oneField(R"({"type":"string","maxLength":0})"),
       "string field needs bounded maxLength"},
      {"maxLength 512", oneField(R"({"type":"string","maxLength":512})"), ""},
      {"maxLength 513", oneField(R"({"type":"string","maxLength":513})"),
       "string field needs bounded maxLength"},
      {"maxLength 10.5", oneField(R"({"type":"string","maxLength":10.5})"),
       "string field needs bounded maxLength"},
      {"maxLength 10.0", oneField(R"({"type":"string","maxLength":10.0})"), ""},
      {"maxLength 1e1", oneField(R"({"type":"string","maxLength":1e1})"), ""},
      {"maxLength text", oneField(R"({"type":"string","maxLength":"10"})"),
       "string field needs bounded maxLength"},
      {"enum of 30",
       oneField(R"({"type":"string","maxLength":10,"enum":)" + stringsArray(30) + "}"), ""},
      {"enum of 31",
       oneField(R"({"type":"string","maxLength":10,"enum":)" + stringsArray(31) + "}"),
       "string enum is invalid"},
      {"enum empty", oneField(R"({"type":"string","maxLength":10,"enum":[]})"),
       "string enum is invalid"},
      {"enum with a number", oneField(R"({"type":"string","maxLength":10,"enum":["a",1]})"),
       "string enum is invalid"},
      {"enum not a list", oneField(R"({"type":"string","maxLength":10,"enum":"a"})"),
       "string enum is invalid"},
      {"enum entries longer than maxLength",
       oneField(R"({"type":"string","maxLength":1,"enum":["long"]})"), ""},
      {"boolean", oneField(R"({"type":"boolean"})"), ""},
      {"boolean with maxLength", oneField(R"({"type":"boolean","maxLength":3})"),
       "boolean field schema is invalid"},
      {"integer 5..5", oneField(R"({"type":"integer","minimum":5,"maximum":5})"), ""},
      {"integer 0..100000", oneField(R"({"type":"integer","minimum":0,"maximum":100000})"), ""},
      {"integer minimum -1", oneField(R"({"type":"integer","minimum":-1,"maximum":5})"),
       "integer field needs bounds"},
      {"integer maximum 100001", oneField(R"({"type":"integer","minimum":0,"maximum":100001})"),
       "integer field needs bounds"},
      {"integer maximum absent", oneField(R"({"type":"integer","minimum":0})"),
       "integer field needs bounds"},
      {"integer maximum below minimum", oneField(R"({"type":"integer","minimum":6,"maximum":5})"),
       "integer field needs bounds"},
      {"integer bound 2.5", oneField(R"({"type":"integer","minimum":0,"maximum":2.5})"),
       "integer field needs bounds"},
      {"integer with maxLength",
       oneField(R"({"type":"integer","minimum":0,"maximum":5,"maxLength":3})"),
       "integer field needs bounds"},
      {"array",
       oneField(R"({"type":"array","items":{"type":"string","maxLength":20},"maxItems":100})"), ""},
      {"array maxItems 101",
       oneField(R"({"type":"array","items":{"type":"string","maxLength":20},"maxItems":101})"),
       "array length is invalid"},
      {"array maxItems absent",
       oneField(R"({"type":"array","items":{"type":"string","maxLength":20}})"),
       "array must contain bounded strings"},
      {"array maxItems 0 with extra key",
       oneField(
           R"({"type":"array","items":{"type":"string","maxLength":20},"maxItems":0,"maxLength":3})"),
       "array must contain bounded strings"},
      {"array maxItems 0",
       oneField(R"({"type":"array","items":{"type":"string","maxLength":20},"maxItems":0})"),
       "array length is invalid"},
      {"items with a third key",
       oneField(
           R"({"type":"array","items":{"type":"string","maxLength":20,"enum":["a"]},"maxItems":5})"),
       "array must contain bounded strings"},
      {"items with minLength",
       oneField(R"({"type":"array","items":{"type":"string","minLength":1},"maxItems":5})"),
       "unsupported array item keyword"},
      {"items of integers",
       oneField(R"({"type":"array","items":{"type":"integer","maxLength":20},"maxItems":5})"),
       "array must contain bounded strings"},
      {"items absent", oneField(R"({"type":"array","maxItems":5,"maxLength":3})"),
       "array must contain bounded strings"},
      {"item maxLength 513",
       oneField(R"({"type":"array","items":{"type":"string","maxLength":513},"maxItems":5})"),
       "array item length is invalid"},
      {"type absent", oneField(R"({"maxLength":3})"), "feature field type is unsupported"},
      {"type object", oneField(R"({"type":"object"})"), "feature field type is unsupported"},
      {"type not text", oneField(R"({"type":1})"), "feature field type is unsupported"},
      {"required empty",
       Json::parse(
           R"({"type":"object","additionalProperties":false,"properties":{"f":{"type":"boolean"}},"required":[]})"),
       ""},
      {"required names field",
       Json::parse(
           R"({"type":"object","additionalProperties":false,"properties":{"f":{"type":"boolean"},"g":{"type":"boolean"}},"required":["g","f"]})"),
       ""},
      {"required not a list",
       Json::parse(
           R"({"type":"object","additionalProperties":false,"properties":{"f":{"type":"boolean"}},"required":"f"})"),
       "required fields are invalid"},
      {"required longer than properties",
       Json::parse(
           R"({"type":"object","additionalProperties":false,"properties":{"f":{"type":"boolean"}},"required":["f","g"]})"),
       "required fields are invalid"},
      {"required twice",
       Json::parse(
           R"({"type":"object","additionalProperties":false,"properties":{"f":{"type":"boolean"},"g":{"type":"boolean"}},"required":["f","f"]})"),
       "required field is invalid"},
      {"required unknown",
       Json::parse(
           R"({"type":"object","additionalProperties":false,"properties":{"f":{"type":"boolean"}},"required":["g"]})"),
       "required field is invalid"},
      {"required not text",
       Json::parse(
           R"({"type":"object","additionalProperties":false,"properties":{"f":{"type":"boolean"}},"required":[1]})"),
       "required field is invalid"},
  };
  // SCOPED_TRACE adds the case name to any failure reported inside this iteration, since all cases
  // share the same assertions.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Status st = validateFeatureSchema(c.schema);
    if (c.expected.empty()) {
      // GoogleTest evaluates the streamed message only when the expectation fails. So error() is
      // read only when the status holds no value.
      EXPECT_TRUE(st.has_value()) << st.error().message;
    } else {
      // ASSERT_FALSE returns from the whole test on failure, not just this iteration. An
      // unexpected acceptance therefore skips every later case instead of reading error() from a
      // success.
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message, c.expected);
    }
  }
}

// The bounds are set as signed and unsigned machine integers rather than parsed from text. The
// validator must accept both kinds, and 0..7 lies inside the allowed 0..100000 range.
TEST(ValidateFeatureSchema, AcceptsMachineIntegersBuiltInMemory) {
  Json schema = oneField(R"({"type":"integer"})");
  schema["properties"]["f"]["minimum"] = static_cast<int64_t>(0);
  schema["properties"]["f"]["maximum"] = static_cast<uint64_t>(7);
  EXPECT_TRUE(validateFeatureSchema(schema).has_value());
}

// The function-local static is parsed once and shared by every argument test. The "market" enum
// deliberately includes "toolong", which exceeds its "maxLength" of 5. Schema validation accepts
// that, so the argument cases can show the length check still applies to enum values.
const Json& argsSchema() {
  static const Json schema = Json::parse(R"({
    "type":"object","additionalProperties":false,
    "properties":{
      "query":{"type":"string","maxLength":5},
      "market":{"type":"string","maxLength":5,"enum":["com","de","toolong"]},
      "flag":{"type":"boolean"},
      "count":{"type":"integer","minimum":0,"maximum":10},
      "tags":{"type":"array","items":{"type":"string","maxLength":3},"maxItems":2}
    },
    "required":["query","count"]})");
  return schema;
}

// `base` supplies both required fields, so cases built on it only add the field under test.
TEST(ValidateFeatureArgs, ChecksEveryArgumentRule) {
  const std::string base = R"("query":"abc","count":1)";
  struct Case {
    const char* name;
    std::string args;  // JSON text; "null" for absent
    std::string expected;
  };
  // String length is counted in characters: "ééééé" is five characters but ten bytes in UTF-8, and
  // it passes maxLength 5. Enum matching is case-sensitive. "toolong" gets "invalid value" rather
  // than "unsupported value", so the length check runs before enum membership. Integral numbers
  // such as 3.0 are accepted as integers, and 1e300 fails the range check. An unknown argument is
  // reported before a missing one, and the text "null" parses to absent arguments, which behave
  // like an empty object.
  const Case kCases[] = {
      {"minimal", "{" + base + "}", ""},
      {"all fields", "{" + base + R"(,"market":"de","flag":false,"tags":["a","bcd"]})", ""},
      {"string at maxLength in characters", R"({"query":"ééééé","count":1})", ""},
      {"string one character over", R"({"query":"éééééé","count":1})", "invalid value for query"},
      {"empty string", R"({"query":"","count":1})", ""},
      {"string not text", R"({"query":5,"count":1})", "invalid value for query"},
      {"enum value", "{" + base + R"(,"market":"com"})", ""},
      {"enum value differing in case", "{" + base + R"(,"market":"COM"})",
       "unsupported value for market"},
      {"enum entry longer than maxLength", "{" + base + R"(,"market":"toolong"})",
       "invalid value for market"},
      {"boolean as text", "{" + base + R"(,"flag":"true"})", "invalid value for flag"},
      {"integer 3.0", R"({"query":"a","count":3.0})", ""},
      {"integer 3.5", R"({"query":"a","count":3.5})", "invalid value for count"},
      {"integer as text", R"({"query":"a","count":"3"})", "invalid value for count"},
      {"integer at maximum", R"({"query":"a","count":10})", ""},
      {"integer above maximum", R"({"query":"a","count":11})", "invalid value for count"},
      {"integer below minimum", R"({"query":"a","count":-1})", "invalid value for count"},
      {"integer huge", R"({"query":"a","count":1e300})", "invalid value for count"},
      {"empty array", "{" + base + R"(,"tags":[]})", ""},
      {"array too long", "{" + base + R"(,"tags":["a","b","c"]})", "invalid value for tags"},
      {"array not a list", "{" + base + R"(,"tags":"a"})", "invalid value for tags"},
      {"array item too long", "{" + base + R"(,"tags":["abcd"]})", "invalid array item for tags"},
      {"array item not text", "{" + base + R"(,"tags":[1]})", "invalid array item for tags"},
      {"array item null", "{" + base + R"(,"tags":[null]})", "invalid array item for tags"},
      {"null string", R"({"query":null,"count":1})", "invalid value for query"},
      {"null boolean", "{" + base + R"(,"flag":null})", "invalid value for flag"},
      {"unknown argument with all required", "{" + base + R"(,"extra":1})",
       "unknown feature argument: extra"},
      {"unknown before missing", R"({"extra":1})", "unknown feature argument: extra"},
      {"no arguments", "{}", "missing feature argument: query"},
      {"absent arguments", "null", "missing feature argument: query"},
      {"second required missing", R"({"query":"a"})", "missing feature argument: count"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // argsSchema() is passed without its own validation. These cases rely on it being a schema
    // that validateFeatureSchema would accept.
    Status st = validateFeatureArgs(argsSchema(), Json::parse(c.args));
    if (c.expected.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message;
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message, c.expected);
    }
  }
}

// The escaped bytes are not valid UTF-8. Each is counted as one character, so five bytes fit
// maxLength 5 and six do not.
TEST(ValidateFeatureArgs, InvalidUTF8BytesCountAsOneCharacterEach) {
  Json args = {{"query", std::string("\xff\xfe\xfd\xfc\xfb")}, {"count", 0}};
  EXPECT_TRUE(validateFeatureArgs(argsSchema(), args).has_value());
  // Replacing only "query" keeps "count" at 0, so the sixth byte is the only change between the
  // passing and failing calls.
  args["query"] = std::string("\xff\xfe\xfd\xfc\xfb\xfa");
  Status st = validateFeatureArgs(argsSchema(), args);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "invalid value for query");
}

// With no "required" list, an empty object and null arguments both pass.
TEST(ValidateFeatureArgs, NoRequiredMeansEmptyArgumentsPass) {
  Json schema = oneField(R"({"type":"boolean"})");
  EXPECT_TRUE(validateFeatureArgs(schema, Json::object()).has_value());
  EXPECT_TRUE(validateFeatureArgs(schema, Json()).has_value());
}

// The encoded argument text may be at most 32768 bytes: exactly 32768 passes and 32769 fails.
// Escapes count at their encoded length, not as one character.
TEST(ValidateFeatureArgs, LimitsTheEncodedSizeWithHTMLSafeEscapes) {
  Json schema =
      oneField(R"({"type":"array","items":{"type":"string","maxLength":512},"maxItems":100})");
  // 63 strings of 512 characters and one of `last`: {"f":[...]} is 32,455 + last bytes.
  auto argsWithLast = [](const std::string& last) {
    // The layout of the encoded text is 6 bytes for {"f":[, 2 for ]}, 514 for each quoted
    // 512-character string (63 × 514 = 32382), and 63 commas between the 64 items. Together with
    // the quotes around `last`, that gives the 32,455 fixed bytes.
    Json items = Json::array();
    // Each item stays within the item maxLength of 512, and 64 items stay within maxItems of 100,
    // so only the size rule can fail.
    for (int i = 0; i < 63; ++i) items.push_back(std::string(512, 'a'));
    items.push_back(last);
    return Json{{"f", items}};
  };
  // 32455 + 313 = 32768, exactly at the limit.
  Json exact = argsWithLast(std::string(313, 'a'));
  // This assertion pins the byte arithmetic above. If jsonString ever changed spacing or layout,
  // the test would stop here instead of checking the wrong boundary.
  ASSERT_EQ(jsonString(exact).size(), 32768u);
  EXPECT_TRUE(validateFeatureArgs(schema, exact).has_value());

  // One more character gives 32769 bytes, one over the limit.
  Status over = validateFeatureArgs(schema, argsWithLast(std::string(314, 'a')));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "feature arguments are too large");

  // "<" is written as \u003c: six bytes for one character.
  Json escaped = argsWithLast(std::string(307, 'a') + "<");
  ASSERT_EQ(jsonString(escaped).size(), 32768u);
  EXPECT_TRUE(validateFeatureArgs(schema, escaped).has_value());
  // 308 characters plus the escaped "<" make 314, which reaches 32769 bytes.
  Status escapedOver = validateFeatureArgs(schema, argsWithLast(std::string(308, 'a') + "<"));
  ASSERT_FALSE(escapedOver.has_value());
  EXPECT_EQ(escapedOver.error().message, "feature arguments are too large");
}

}  // namespace
}  // namespace vdx::catalog

// The JSON writer: one table of values and their exact encodings per style.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.h"

namespace vdx {
namespace {

// One value with its expected text under each escaping style. Both expected forms are unindented.
struct WriteCase {
  const char* name;
  Json value;
  const char* compact;  // not HTML-safe
  const char* htmlSafe;
};

TEST(JsonWrite, CompactAndHtmlSafeForms) {
  const WriteCase kCases[] = {
      {"null", nullptr, "null", "null"},
      {"booleans", Json::array({true, false}), "[true,false]", "[true,false]"},
      {"keys in byte order", Json{{"b", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}},
       "{\"B\":3,\"a\":2,\"b\":1,\"\xc3\xa9\":4}", "{\"B\":3,\"a\":2,\"b\":1,\"\xc3\xa9\":4}"},
      {"html characters", "<a>&b", "\"<a>&b\"", "\"\\u003ca\\u003e\\u0026b\""},
      {"line and paragraph separators", "x\xe2\x80\xa8y\xe2\x80\xa9", "\"x\\u2028y\\u2029\"",
       "\"x\\u2028y\\u2029\""},
      {"control characters", std::string("\n\r\t\b\f\x01\x1f\x7f", 8),
       "\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\"", "\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"invalid utf-8 byte by byte", std::string("a\xff\xc3z\xed\xa0\x80", 7),
       "\"a\\ufffd\\ufffdz\\ufffd\\ufffd\\ufffd\"", "\"a\\ufffd\\ufffdz\\ufffd\\ufffd\\ufffd\""},
      {"valid multibyte kept", "\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xe2\x82\xac\xf0\x9f\x98\x80\"",
       "\"\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"empty containers", Json{{"a", Json::array()}, {"o", Json::object()}}, "{\"a\":[],\"o\":{}}",
       "{\"a\":[],\"o\":{}}"},
      {"integers exact",
       Json::array({0, -1, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::uint64_t>::max()}),
       "[0,-1,-9223372036854775808,18446744073709551615]",
       "[0,-1,-9223372036854775808,18446744073709551615]"},
      {"whole doubles without fraction", Json::array({1.0, -0.0, 100.0, 1e20}),
       "[1,-0,100,100000000000000000000]", "[1,-0,100,100000000000000000000]"},
      {"shortest round trip", Json::array({0.1, 1.5, 123.456, 1.0 / 3}),
       "[0.1,1.5,123.456,0.3333333333333333]", "[0.1,1.5,123.456,0.3333333333333333]"},
      // Large doubles in plain form are their shortest digits padded with zeros, not the exact
      // binary value (18446744073709551616 for 2^64).
      {"large doubles padded",
       Json::array({18446744073709551616.0, 123456789012345678901.0, -1e17 - 16}),
       "[18446744073709552000,123456789012345680000,-100000000000000020]",
       "[18446744073709552000,123456789012345680000,-100000000000000020]"},
      {"exponent from 1e21", Json::array({1e21, 1.5e300, -2e21}), "[1e+21,1.5e+300,-2e+21]",
       "[1e+21,1.5e+300,-2e+21]"},
      {"exponent below 1e-6", Json::array({0.000001, 0.0000001, 1.5e-10}),
       "[0.000001,1e-7,1.5e-10]", "[0.000001,1e-7,1.5e-10]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The two calls differ only in htmlSafe, so the two columns isolate the escaping.
    EXPECT_EQ(encodeJSON(c.value, {.indent = false, .htmlSafe = false}), c.compact);
    EXPECT_EQ(encodeJSON(c.value, {.indent = false, .htmlSafe = true}), c.htmlSafe);
  }
}

// Each level indents by two spaces, keys are followed by ": ", and an empty array or object stays
// on one line. jsonDocumentText gives the same layout but HTML-safe and with a trailing newline,
// as the escaped "<" and the final "\n" show.
TEST(JsonWrite, IndentedFormUsesTwoSpacesAndKeepsEmptyContainersShort) {
  Json v = {{"b", Json::array({1, Json::object()})}, {"a", {{"x", "<"}}}, {"e", Json::array()}};
  EXPECT_EQ(*encodeJSON(v, {.indent = true, .htmlSafe = false}),
            "{\n  \"a\": {\n    \"x\": \"<\"\n  },\n  \"b\": [\n    1,\n    {}\n  ],\n"
            "  \"e\": []\n}");
  EXPECT_EQ(*jsonDocumentText(v),
            "{\n  \"a\": {\n    \"x\": \"\\u003c\"\n  },\n  \"b\": [\n    1,\n    {}\n  ],\n"
            "  \"e\": []\n}\n");
}

// OrderedJson writes fields in insertion order, so "zeta" comes before "alpha". Default options
// ({}) leave "&" raw, while jsonDocumentText escapes it.
TEST(JsonWrite, OrderedRecordsKeepFieldOrder) {
  OrderedJson record;
  record["zeta"] = 1;
  record["alpha"] = "&";
  EXPECT_EQ(*encodeJSON(record, {}), "{\"zeta\":1,\"alpha\":\"&\"}");
  EXPECT_EQ(*jsonDocumentText(record), "{\n  \"zeta\": 1,\n  \"alpha\": \"\\u0026\"\n}\n");
}

// NaN and infinity have no JSON form. encodeJSON and jsonDocumentText return an error for them,
// even when the number is nested, while jsonString, which returns a plain string, gives "".
TEST(JsonWrite, NonFiniteNumbersCannotBeEncoded) {
  EXPECT_FALSE(encodeJSON(Json(std::nan("")), {}).has_value());
  EXPECT_EQ(jsonString(Json{{"x", std::numeric_limits<double>::infinity()}}), "");
  EXPECT_FALSE(jsonDocumentText(Json::array({1, std::nan("")})).has_value());
}

TEST(JsonWrite, JsonStringIsCompactAndHtmlSafe) {
  // jsonString is compact like encodeJSON's defaults, but it also escapes "<".
  EXPECT_EQ(jsonString(Json{{"message", "a<b"}}), "{\"message\":\"a\\u003cb\"}");
}

// memberString gives a member as text whatever its type. Strings come back as they are, numbers
// and booleans in their JSON spelling, and arrays as compact JSON.
TEST(StringValue, ReadsLooselyTypedMembers) {
  Json obj = {{"s", "text"}, {"n", 42},      {"neg", -7}, {"f", false},
              {"t", true},   {"z", nullptr}, {"d", 1.5},  {"arr", Json::array({1, "a"})}};
  EXPECT_EQ(memberString(obj, "missing"), "");
  EXPECT_EQ(memberString(obj, "s"), "text");
  EXPECT_EQ(memberString(obj, "n"), "42");
  EXPECT_EQ(memberString(obj, "neg"), "-7");
  EXPECT_EQ(memberString(obj, "f"), "false");
  EXPECT_EQ(memberString(obj, "t"), "true");
  // A null member gives "" rather than "null", the same as a missing one.
  EXPECT_EQ(memberString(obj, "z"), "");
  EXPECT_EQ(memberString(obj, "d"), "1.5");
  EXPECT_EQ(memberString(obj, "arr"), "[1,\"a\"]");
  // A receiver that is not an object is not an error; it just gives "".
  EXPECT_EQ(memberString(Json::array(), "s"), "");
  EXPECT_EQ(stringValue(nullptr), "");
}

}  // namespace
}  // namespace vdx

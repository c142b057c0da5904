// The JSON reader: accepted texts with the values they give, and texts that must be refused.
#include <gtest/gtest.h>

#include "base/json.h"

namespace vdx {
namespace {

TEST(JsonRead, AcceptedTexts) {
  struct Case {
    const char* name;
    std::string text;
    Json want;
  };
  const Case kCases[] = {
      {"object with white space", " \t\r\n{\"a\" : [1, 2.5, \"x\"]}\n ",
       Json{{"a", Json::array({1, 2.5, "x"})}}},
      {"repeated key keeps the last value", R"({"a":1,"b":2,"a":3})", Json{{"a", 3}, {"b", 2}}},
      {"null document", "null", nullptr},
      {"escapes", R"("\"\\\/\b\f\n\r\t\u0041\u00e9")", "\"\\/\b\f\n\r\tA\xc3\xa9"},
      {"surrogate pair", R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"lone high surrogate", R"("\ud800x")", "\xef\xbf\xbdx"},
      {"lone low surrogate", R"("\udc00")", "\xef\xbf\xbd"},
      {"high surrogate before another escape", R"("\ud800\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {"invalid utf-8 becomes U+FFFD per byte", std::string("\"a\xff\xc0\xafz\""),
       "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdz"},
      {"negative zero", "-0", 0},
      {"exponent is a double", "1e2", 100.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = parseJSON(c.text);
    // Stops the case with the reader's own error message, since every text here must be accepted.
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

TEST(JsonRead, IntegersStayExactAndFractionsAreDoubles) {
  auto big =
      parseJSON(R"({"u":18446744073709551615,"i":-9223372036854775808,"n":12345678901234567})");
  ASSERT_TRUE(big.has_value());
  // Keys come back sorted, and each integer comes back digit for digit. 12345678901234567 lies
  // past 2^53 (9007199254740992), where doubles stop being exact, so the integer check below shows
  // the value never went through a double.
  EXPECT_EQ(jsonString(*big),
            R"({"i":-9223372036854775808,"n":12345678901234567,"u":18446744073709551615})");
  EXPECT_TRUE((*big)["n"].is_number_integer());

  auto frac = parseJSON("[1.0, 2.50, 1e0, 100000000000000000000000]");
  ASSERT_TRUE(frac.has_value());
  for (const auto& v : *frac) EXPECT_TRUE(v.is_number_float());
  // Any fraction or exponent makes a double even when the value is whole, so 1.0 and 1e0 both
  // write as "1". The 24-digit integer does not fit 64 bits, so it becomes a double and is written
  // as 1e+23.
  EXPECT_EQ(jsonString(*frac), "[1,2.5,1,1e+23]");

  // Negative zero keeps its sign however it is spelt, so it writes back the same.
  auto zeros = parseJSON("[-0, -0.0, -0e007, 0]");
  ASSERT_TRUE(zeros.has_value());
  EXPECT_EQ(jsonString(*zeros), "[-0,-0,-0,0]");
  // Writing, reading the result and writing again gives the same text, so the sign of -0 survives
  // the full round trip.
  EXPECT_EQ(jsonString(*parseJSON(jsonString(*zeros))), "[-0,-0,-0,0]");

  // 1e-400 underflows to 0.0 and is accepted, whereas 1e400 in RefusedTexts overflows and is
  // refused.
  auto tiny = parseJSON("1e-400");
  ASSERT_TRUE(tiny.has_value());
  EXPECT_EQ(tiny->get<double>(), 0.0);
}

// Refused texts include empty or blank input, trailing content or a second document, trailing
// commas, leading zeros, numbers missing digits or with a plus sign, truncated literals and
// strings, bad escapes, unquoted keys, a raw newline inside a string, and NaN.
TEST(JsonRead, RefusedTexts) {
  const char* kRefused[] = {
      "",          " ",     "{",         "{\"a\":1} x", "[1,]",  "{\"a\":1,}", "01",    "1.",
      ".5",        "+1",    "1e",        "-",           "tru",   "nul",        "\"abc", "\"\\x\"",
      "\"\\u12\"", "{a:1}", "{\"a\" 1}", "[1 2]",       "1e400", "\"a\nb\"",   "NaN",   "[] []",
  };
  for (const char* text : kRefused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseJSON(text).has_value());
  }
}

TEST(JsonRead, DepthIsBounded) {
  std::string deep(kMaxJSONDepth, '[');
  deep += std::string(kMaxJSONDepth, ']');
  EXPECT_TRUE(parseJSON(deep).has_value());
  std::string tooDeep(kMaxJSONDepth + 1, '[');
  tooDeep += std::string(kMaxJSONDepth + 1, ']');
  EXPECT_FALSE(parseJSON(tooDeep).has_value());
  // A megabyte of unclosed braces must come back as an error.
  std::string hostile(1 << 20, '{');
  EXPECT_FALSE(parseJSON(hostile).has_value());
}

TEST(JsonRead, RoundTripsThroughTheWriter) {
  // The text is already in jsonString's form: compact, keys sorted, with "<" and U+2028 escaped.
  // Reading decodes the escapes and writing puts them back, so the bytes must match exactly.
  const char* text = R"({"a":[1,-2,0.5,"\u003c\u2028"],"b":{"c":null,"d":true}})";
  auto v = parseJSON(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(jsonString(*v), text);
}

}  // namespace
}  // namespace vdx

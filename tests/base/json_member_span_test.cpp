// The member-span scanner: exact value bytes, last repeated key, and refusal of bad JSON.
#include "base/json_member_span.h"

#include <gtest/gtest.h>

#include "base/json.h"

namespace vdx {
namespace {

// Each case checks that the span is the value's exact source text. Inner spacing, escapes and
// bytes that are not valid UTF-8 stay as written, and white space around the value is left out.
// Only top-level keys match, and a repeated key gives its last occurrence.
TEST(JsonMemberSpan, ReturnsTheValueBytesAsWritten) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // "<absent>" when there is no such member
  };
  const Case kCases[] = {
      {"object", R"({"payload":{"a": [1, 2 ]},"signature":"x"})", R"({"a": [1, 2 ]})"},
      {"white space around is excluded", "{ \"payload\" :\n { \"a\" : 1 } \n, \"s\":1}",
       R"({ "a" : 1 })"},
      {"string with escapes and braces", R"({"payload":"a\"}\\{\u00e9"})", R"("a\"}\\{\u00e9")"},
      {"number", R"({"payload":-1.5e+3})", "-1.5e+3"},
      {"literal", R"({"x":1,"payload":null})", "null"},
      {"raw html characters", R"({"payload":{"t":"<b>&amp;</b>"}})", R"({"t":"<b>&amp;</b>"})"},
      {"last of repeated keys", R"({"payload":1,"payload":[2]})", "[2]"},
      {"nested payload keys are not top level",
       R"({"a":{"payload":1},"payload":2,"b":[{"payload":3}]})", "2"},
      {"escaped key", R"({"pay\u006coad":true})", "true"},
      {"key differing in case", R"({"Payload":1})", "<absent>"},
      {"absent", R"({"signature":"x"})", "<absent>"},
      {"empty object", "{}", "<absent>"},
      {"raw UTF-8 and invalid bytes kept", "{\"payload\":\"\xc3\xa9\xff\"}", "\"\xc3\xa9\xff\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The result is nested. The outer part fails only when the text is refused; the inner optional
    // is empty when the object has no such member, so an absent member still counts as success.
    auto span = jsonMemberSpan(c.text, "payload");
    ASSERT_TRUE(span.has_value()) << span.error().message;
    // The "<absent>" sentinel lets absent and present members share one expected column.
    EXPECT_EQ(span->has_value() ? std::string(**span) : std::string("<absent>"), c.expected);
  }
}

// Each text either is not a single object or breaks the grammar somewhere, in some cases inside
// the payload value itself or after it. The scanner must refuse the whole text rather than return
// a span.
TEST(JsonMemberSpan, RefusesWhatIsNotOneJSONObject) {
  const char* const kRejected[] = {
      "",
      "   ",
      "[1]",
      "\"payload\"",
      "{",
      R"({"payload":1)",
      R"({"payload":1,})",
      R"({"payload" 1})",
      R"({"payload":01})",
      R"({"payload":1.})",
      R"({"payload":.5})",
      R"({"payload":-})",
      R"({"payload":1e})",
      R"({"payload":tru})",
      R"({"payload":"\x"})",
      R"({"payload":"\u12g4"})",
      "{\"payload\":\"a\nb\"}",
      R"({"payload":[1,]})",
      R"({"payload":[1 2]})",
      R"({"payload":{"a":1,}})",
      R"({"payload":{"a"}})",
      R"({"payload":1} {})",
      R"({"payload":1}x)",
      R"({'payload':1})",
  };
  for (const char* text : kRejected) {
    SCOPED_TRACE(text);
    // Only the outer result is checked, because a refusal must come back as an error, not as an
    // absent member.
    EXPECT_FALSE(jsonMemberSpan(text, "payload").has_value());
  }
}

TEST(JsonMemberSpan, HandlesDeepNestingWithoutRecursion) {
  // The enclosing object takes one level, so the whole text is exactly kMaxJSONDepth levels deep.
  const size_t levels = kMaxJSONDepth - 1;  // the deepest payload the reader would take
  std::string deep = "{\"payload\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
  auto span = jsonMemberSpan(deep, "payload");
  ASSERT_TRUE(span.has_value());
  // The span holds just the brackets, without the key or the surrounding braces: levels opening
  // plus levels closing, that is 2 * levels bytes.
  EXPECT_EQ((*span)->size(), 2 * levels);
  // At 20000 levels, far past the bound, the scanner must return an error rather than a span.
  std::string tooDeep = "{\"payload\":" + std::string(20000, '[') + std::string(20000, ']') + "}";
  EXPECT_FALSE(jsonMemberSpan(tooDeep, "payload").has_value());
}

}  // namespace
}  // namespace vdx

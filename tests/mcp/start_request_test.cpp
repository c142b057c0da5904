// Start-request normalisation: the canonical form and every refusal, in the order of the checks.
#include "mcp/start_request.h"

#include <gtest/gtest.h>

#include <string>

namespace vdx::mcp {
namespace {

Json parse(const char* text) { return *parseJSON(text); }

Json minimal() { return Json{{"asin", "B0ABCDEFGH"}, {"keywords", {"shoes"}}}; }

// The expected object lists all eight keys with their defaults: marketplace "com",
// check_all_variations and change_postcode true, postcode the empty string, and the other two
// booleans false.
TEST(NormalizeStartRequest, FillsDefaultsForAMinimalRequest) {
  auto r = normalizeStartRequest(minimal());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, parse(R"({"asin":"B0ABCDEFGH","keywords":["shoes"],"marketplace":"com",
      "check_all_variations":true,"change_postcode":true,"postcode":"",
      "exclude_previously_viewed":false,"check_sponsored_rankings":false})"));
}

// Each case names one input and the single key whose normalised value is compared, so a case only
// pins down the field it is about.
TEST(NormalizeStartRequest, CanonicalFormOfEachField) {
  struct Case {
    const char* name;
    const char* args;
    const char* key;
    const char* expected;
  };
  const Case kCases[] = {
      {"asin trimmed and upper-cased", R"({"asin":"  b0abcdefgh \t","keywords":["k"]})", "asin",
       R"("B0ABCDEFGH")"},
      {"asin trimmed of Unicode space",
       "{\"asin\":\"\u00a0b0abcdefgh\u3000\",\"keywords\":[\"k\"]}", "asin", R"("B0ABCDEFGH")"},
      {"keyword runs collapsed", R"({"asin":"B0ABCDEFGH","keywords":["red \t\n\r\f  shoes"]})",
       "keywords", R"(["red shoes"])"},
      {"keyword Unicode trim", "{\"asin\":\"B0ABCDEFGH\",\"keywords\":[\"\u2003shoes\u00a0\"]}",
       "keywords", R"(["shoes"])"},
      {"empty keywords dropped", R"({"asin":"B0ABCDEFGH","keywords":["", "  ", "a", "\t"]})",
       "keywords", R"(["a"])"},
      {"case-insensitive duplicates, first wins",
       R"({"asin":"B0ABCDEFGH","keywords":["Red Shoes","red  shoes","RED SHOES","blue"]})",
       "keywords", R"(["Red Shoes","blue"])"},
      {"Unicode lower-casing for duplicates",
       R"({"asin":"B0ABCDEFGH","keywords":["ÄPFEL","äpfel","Äpfel"]})", "keywords", R"(["ÄPFEL"])"},
      {"vertical tab is not collapsed", R"({"asin":"B0ABCDEFGH","keywords":["a\u000b\u000bb"]})",
       "keywords", R"(["a\u000b\u000bb"])"},
      {"marketplace lower-cased",
       R"({"asin":"B0ABCDEFGH","keywords":["k"],"marketplace":" CO.UK "})", "marketplace",
       R"("co.uk")"},
      {"empty marketplace is com", R"({"asin":"B0ABCDEFGH","keywords":["k"],"marketplace":""})",
       "marketplace", R"("com")"},
      {"null marketplace is com", R"({"asin":"B0ABCDEFGH","keywords":["k"],"marketplace":null})",
       "marketplace", R"("com")"},
      {"postcode trimmed, case kept",
       R"({"asin":"B0ABCDEFGH","keywords":["k"],"postcode":"  sw1a 1aa "})", "postcode",
       R"("sw1a 1aa")"},
      {"postcode of 24 code points",
       R"({"asin":"B0ABCDEFGH","keywords":["k"],"postcode":"ééééééééééééééééééééééé1"})",
       "postcode", R"("ééééééééééééééééééééééé1")"},
      {"numeric postcode read as text",
       R"({"asin":"B0ABCDEFGH","keywords":["k"],"postcode":12345})", "postcode", R"("12345")"},
      {"booleans kept",
       R"({"asin":"B0ABCDEFGH","keywords":["k"],"check_all_variations":false,"change_postcode":false,
           "exclude_previously_viewed":true,"check_sponsored_rankings":true})",
       "check_sponsored_rankings", "true"},
  };
  // Every case must succeed and give exactly eight keys: no input key is dropped or added, and
  // each default is present even when only one field was supplied.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = normalizeStartRequest(parse(c.args));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->size(), 8u);
    EXPECT_EQ((*r)[c.key], parse(c.expected));
  }
}

// Builds JSON array text of count entries that cycle through distinct names. For example, count 5
// with distinct 2 gives ["k0","k1","k0","k1","k0"].
std::string keywordList(int count, int distinct) {
  std::string list = "[";
  for (int i = 0; i < count; ++i) {
    std::string k = "k" + std::to_string(i % distinct);
    // A comma goes before every entry except the first, so the array text has no leading or
    // trailing separator.
    list += (i ? ",\"" : "\"") + k + "\"";
  }
  return list + "]";
}

// 250 entries over 200 names are accepted and shrink to 200. 201 different names are refused.
// Together these show that the 200 limit is applied to unique entries after deduplication, not to
// the raw array length.
TEST(NormalizeStartRequest, KeywordCountLimitAppliesAfterDeduplication) {
  auto r = normalizeStartRequest(
      parse((R"({"asin":"B0ABCDEFGH","keywords":)" + keywordList(250, 200) + "}").c_str()));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ((*r)["keywords"].size(), 200u);

  auto over = normalizeStartRequest(
      parse((R"({"asin":"B0ABCDEFGH","keywords":)" + keywordList(201, 201) + "}").c_str()));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "keywords cannot contain more than 200 unique entries");
}

TEST(NormalizeStartRequest, KeywordLengthCountsCodePoints) {
  std::string k120;
  for (int i = 0; i < 120; ++i) k120 += "ü";  // 240 bytes, 120 code points
  Json args = minimal();
  args["keywords"] = Json::array({k120});
  EXPECT_TRUE(normalizeStartRequest(args).has_value());
  // The valid "ok" comes first, so the refusal proves every item is length-checked, not only the
  // first. 121 code points is one over the limit.
  args["keywords"] = Json::array({"ok", k120 + "x"});
  auto r = normalizeStartRequest(args);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "each keyword must be 120 characters or fewer");
  // Length is counted after cleaning: 120 characters with 5 spaces around them pass.
  args["keywords"] = Json::array({"  " + std::string(120, 'x') + "   "});
  auto padded = normalizeStartRequest(args);
  ASSERT_TRUE(padded.has_value());
  // The stored keyword is the trimmed 120-character text, so the length check and the stored value
  // both see the cleaned form.
  EXPECT_EQ((*padded)["keywords"][0], std::string(120, 'x'));
}

// Several cases hold two faults, and the message shows which check runs first. "Keywords" differs
// only in case from a known key, yet it is reported before the bad asin, so unknown keys are
// checked first and by exact spelling. A bad asin is reported before bad keywords. change_postcode
// is reported although check_sponsored_rankings precedes it in the text, so the booleans are
// checked in a fixed order, not in input order.
TEST(NormalizeStartRequest, RefusalsCarryTheirMessages) {
  struct Case {
    const char* name;
    const char* args;
    const char* message;
  };
  const Case kCases[] = {
      {"foreign key first", R"({"Keywords":["k"],"asin":"bad"})", "unknown parameter: Keywords"},
      {"no asin", R"({"keywords":["k"]})", "asin must be a 10-character Amazon ASIN"},
      {"nine characters", R"({"asin":"B0ABCDEFG","keywords":["k"]})",
       "asin must be a 10-character Amazon ASIN"},
      {"eleven characters", R"({"asin":"B0ABCDEFGHI","keywords":["k"]})",
       "asin must be a 10-character Amazon ASIN"},
      {"hyphen", R"({"asin":"B0ABC-EFGH","keywords":["k"]})",
       "asin must be a 10-character Amazon ASIN"},
      {"non-ASCII letter", R"({"asin":"B0ABCDEFGÄ","keywords":["k"]})",
       "asin must be a 10-character Amazon ASIN"},
      {"keywords absent", R"({"asin":"B0ABCDEFGH"})", "keywords must be an array of strings"},
      {"keywords a string", R"({"asin":"B0ABCDEFGH","keywords":"k"})",
       "keywords must be an array of strings"},
      {"non-text item after valid ones", R"({"asin":"B0ABCDEFGH","keywords":["a","b",3]})",
       "keywords must be an array of strings"},
      {"null item", R"({"asin":"B0ABCDEFGH","keywords":[null]})",
       "keywords must be an array of strings"},
      {"only empty keywords", R"({"asin":"B0ABCDEFGH","keywords":[""," ","\t\n"]})",
       "keywords must contain at least one non-empty keyword"},
      {"empty list", R"({"asin":"B0ABCDEFGH","keywords":[]})",
       "keywords must contain at least one non-empty keyword"},
      {"unsupported marketplace", R"({"asin":"B0ABCDEFGH","keywords":["k"],"marketplace":"us"})",
       "marketplace is not supported"},
      {"postcode of 25",
       R"({"asin":"B0ABCDEFGH","keywords":["k"],"postcode":"1234567890123456789012345"})",
       "postcode must be 24 characters or fewer"},
      {"string boolean", R"({"asin":"B0ABCDEFGH","keywords":["k"],"check_all_variations":"false"})",
       "check_all_variations must be a boolean"},
      {"null boolean", R"({"asin":"B0ABCDEFGH","keywords":["k"],"change_postcode":null})",
       "change_postcode must be a boolean"},
      {"number boolean", R"({"asin":"B0ABCDEFGH","keywords":["k"],"exclude_previously_viewed":0})",
       "exclude_previously_viewed must be a boolean"},
      {"booleans in order",
       R"({"asin":"B0ABCDEFGH","keywords":["k"],"check_sponsored_rankings":1,"change_postcode":1})",
       "change_postcode must be a boolean"},
      {"asin before keywords", R"({"asin":"x","keywords":5})",
       "asin must be a 10-character Amazon ASIN"},
  };
  // Every refusal, whichever check fails, must carry code "invalid_request" and no activeJob.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = normalizeStartRequest(parse(c.args));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "invalid_request");
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_FALSE(r.error().activeJob.has_value());
  }
}

}  // namespace
}  // namespace vdx::mcp

// validateCatalog: signature first, then strict decoding, then every rule in its order.
#include "catalog/catalog_format.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json.h"
#include "catalog/catalog_constants.h"
#include "catalog_test_util.h"

namespace vdx::catalog {
namespace {

using test::Signer;

// Marks a case that must fail while decoding, with the reader's or decoder's own message.
constexpr std::string_view kDecodeError = "<decode error>";

// Parses the JSON text that test::featureTool builds into an object, so that a case can change,
// add or erase single keys before the payload is dumped again.
OrderedJson featureObject(const std::string& name) {
  return OrderedJson::parse(test::featureTool(name));
}

// A payload that passes every rule: format 1, catalog version 3, a minimum connector version below
// the highest one accepted (0.5.3), and one feature tool. Every case in AppliesEveryRuleInOrder
// starts from this and edits one thing, so a failure comes from that edit alone.
OrderedJson basePayload() {
  OrderedJson p;
  p["format_version"] = 1;
  p["catalog_version"] = 3;
  p["min_connector_version"] = "0.5.0";
  p["tools"] = OrderedJson::array({featureObject("keyword_research")});
  return p;
}

// validate signs exactly the bytes it is given with the fixture's own key, so the signature check
// passes and only decoding and the catalog rules decide the outcome.
class ValidateCatalogTest : public ::testing::Test {
 protected:
  Result<validatedCatalog> validate(std::string_view payload) {
    return validateCatalog(payload, signer_.sign(payload), signer_.keys.publicKey);
  }

  // An empty expected value means success. kDecodeError means failure with some non-empty message
  // that is none of the rule messages. Any other value must match the message exactly. Every
  // failure must leave the error code empty.
  void expectOutcome(std::string_view payload, std::string_view expected) {
    auto result = validate(payload);
    if (expected.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is read only
      // on a failed result.
      EXPECT_TRUE(result.has_value()) << result.error().message;
      return;
    }
    // Stops the case here on an unexpected success, because reading error() on a value would not
    // be valid.
    ASSERT_FALSE(result.has_value());
    if (expected == kDecodeError) {
      // The rule messages that a decode failure must never be reported as. A decode error has to
      // come from the reader or decoder itself.
      const std::string_view ruleMessages[] = {
          kErrIncompatible,    kErrTooManyTools,       kErrToolMetadata,
          kErrShadowsBuiltIn,  kErrDuplicateTool,      kErrFeatureRequirement,
          kErrLocalCapability, kErrExecutorNotAllowed, kErrSignatureInvalid};
      EXPECT_FALSE(result.error().message.empty());
      for (std::string_view m : ruleMessages) EXPECT_NE(result.error().message, m);
    } else {
      EXPECT_EQ(result.error().message, expected);
    }
    EXPECT_TRUE(result.error().code.empty());
  }

  // Each test gets a new key pair, so no signature carries over from one test to the next.
  Signer signer_ = Signer::fresh();
};

TEST_F(ValidateCatalogTest, AcceptsValidCatalogAndBuildsToolTable) {
  // The tools are given out of name order (zeta, capability, alpha) to show that the table sorts
  // them.
  std::string payload = test::payloadWith(
      4, {test::featureTool("zeta_feature"), test::capabilityTool(), test::featureTool("alpha")});
  auto result = validate(payload);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->payload.FormatVersion, 1);
  EXPECT_EQ(result->payload.CatalogVersion, 4);
  EXPECT_EQ(result->payload.MinConnectorVersion, "0.5.0");
  ASSERT_EQ(result->tools.size(), 3u);
  // tools is looked up by name. The feature's schema is kept with its nested maxLength intact.
  const catalogTool& alpha = result->tools.at("alpha");
  EXPECT_EQ(alpha.Version, "1.0.0");
  EXPECT_EQ(alpha.Executor, "extension.feature.v1");
  EXPECT_EQ(alpha.MinExtensionVersion, "2.1.0");
  EXPECT_EQ(alpha.InputSchema["properties"]["query"]["maxLength"], 64);
  // The capability tool has no minimum extension version, and the table stores it as an empty
  // string.
  EXPECT_EQ(result->tools.at("get_connector_capabilities").MinExtensionVersion, "");
  // The first entry is "alpha", ahead of "get_connector_capabilities" and "zeta_feature", so the
  // table iterates in name order and not in payload order.
  EXPECT_EQ(result->tools.begin()->first, "alpha");  // table ordered by name
}

TEST_F(ValidateCatalogTest, KeyAndSignatureAreCheckedBeforeThePayload) {
  const std::string payload = "not json at all";  // never parsed unless the signature holds
  const std::string good = signer_.sign(payload);
  const std::string key = signer_.keys.publicKey;
  Signer other = Signer::fresh();
  struct Case {
    const char* name;
    std::string payload, signature, key;
    std::string_view expected;
  };
  // Each case breaks one input. The key text is cut to 31 characters or has one character added.
  // The signature is not base64, has its last two characters dropped, is empty, decodes to 63
  // bytes, or comes from another key. Or the payload gains one trailing space. Key problems give
  // kErrKeyUnavailable, and the rest give kErrSignatureInvalid.
  const Case kCases[] = {
      {"empty key", payload, good, "", kErrKeyUnavailable},
      {"short key", payload, good, key.substr(0, 31), kErrKeyUnavailable},
      {"long key", payload, good, key + "x", kErrKeyUnavailable},
      {"signature not base64", payload, "%%%", key, kErrSignatureInvalid},
      {"unpadded signature", payload, good.substr(0, 86), key, kErrSignatureInvalid},
      {"empty signature", payload, "", key, kErrSignatureInvalid},
      {"signature of 63 bytes", payload, base64Encode(std::string(63, 'x')), key,
       kErrSignatureInvalid},
      {"signature by another key", payload, other.sign(payload), key, kErrSignatureInvalid},
      {"payload one byte changed", payload + " ", good, key, kErrSignatureInvalid},
  };
  // SCOPED_TRACE adds the case name to any failure message inside the loop.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto result = validateCatalog(c.payload, c.signature, c.key);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.expected);
  }
  // With the right signature the same bytes reach the JSON reader and fail there.
  auto parsed = validateCatalog(payload, good, key);
  // With a good signature the text does fail, but with a parse error. This shows the earlier cases
  // stopped before parsing.
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().message, kErrSignatureInvalid);
}

TEST_F(ValidateCatalogTest, WhitespaceInsideThePayloadIsSigned) {
  std::string payload = test::payloadWith(1, {});
  std::string spaced = payload;
  // Puts a space right after the opening brace. The spaced text validates under its own signature
  // but not under the original's, so the signature covers the raw bytes and not a normalized form.
  spaced.insert(1, " ");
  EXPECT_TRUE(validate(spaced).has_value());
  auto result = validateCatalog(spaced, signer_.sign(payload), signer_.keys.publicKey);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, kErrSignatureInvalid);
}

TEST_F(ValidateCatalogTest, DecodesThePayloadStrictly) {
  struct Case {
    const char* name;
    std::string payload;
    std::string_view expected;
  };
  const std::string tool = test::featureTool("keyword_research");
  // A tools list that is empty, absent or null is accepted. The payload must be an object with
  // exactly the known keys, matched case-sensitively. format_version must be a plain integer
  // token, so 1.0 and 1e0 fail. catalog_version must fit its type, and the value
  // 18446744073709551615 is refused. Tools must be objects with known, typed keys. A repeated key
  // takes its last value.
  const Case kCases[] = {
      {"tools empty",
       R"({"format_version":1,"catalog_version":1,"min_connector_version":"0.5.3","tools":[]})",
       ""},
      {"tools absent",
       R"({"format_version":1,"catalog_version":1,"min_connector_version":"0.5.3"})", ""},
      {"tools null",
       R"({"format_version":1,"catalog_version":1,"min_connector_version":"0.5.3","tools":null})",
       ""},
      {"not json", "{", kDecodeError},
      {"array payload", "[1,2]", kDecodeError},
      {"string payload", "\"catalog\"", kDecodeError},
      {"unknown payload key",
       R"({"format_version":1,"catalog_version":1,"min_connector_version":"0.5.3","extra":true})",
       kDecodeError},
      {"key differing in case",
       R"({"Format_Version":1,"catalog_version":1,"min_connector_version":"0.5.3"})", kDecodeError},
      {"format_version 1.0",
       R"({"format_version":1.0,"catalog_version":1,"min_connector_version":"0.5.3"})",
       kDecodeError},
      {"format_version 1e0",
       R"({"format_version":1e0,"catalog_version":1,"min_connector_version":"0.5.3"})",
       kDecodeError},
      {"format_version as text",
       R"({"format_version":"1","catalog_version":1,"min_connector_version":"0.5.3"})",
       kDecodeError},
      {"catalog_version beyond 64 bits",
       R"({"format_version":1,"catalog_version":18446744073709551615,"min_connector_version":"0.5.3"})",
       kDecodeError},
      {"min_connector_version a number",
       R"({"format_version":1,"catalog_version":1,"min_connector_version":5})", kDecodeError},
      {"tools an object",
       R"({"format_version":1,"catalog_version":1,"min_connector_version":"0.5.3","tools":{}})",
       kDecodeError},
      {"tool not an object",
       R"({"format_version":1,"catalog_version":1,"min_connector_version":"0.5.3","tools":["x"]})",
       kDecodeError},
      {"unknown tool key", test::payloadWith(1, {test::featureTool("abc", ",\"icon\":\"x\"")}),
       kDecodeError},
      {"input_schema an array",
       test::payloadWith(1, {test::featureTool("abc", ",\"input_schema\":[]")}), kDecodeError},
      {"tool name a number", test::payloadWith(1, {test::featureTool("abc", ",\"name\":7")}),
       kDecodeError},
      {"decoding precedes the version rules",
       R"({"format_version":2,"catalog_version":0,"bogus":1})", kDecodeError},
      {"repeated key keeps the last",
       R"({"format_version":2,"format_version":1,"catalog_version":1,"min_connector_version":"0.5.3"})",
       ""},
  };
  // Each case runs through expectOutcome, so kDecodeError cases only require a failure that is not
  // a rule message.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expectOutcome(c.payload, c.expected);
  }
}

TEST_F(ValidateCatalogTest, DecodingErrorsStayOnOneLine) {
  // The JSON escape puts a real newline inside the key. The expected message shows it as the two
  // characters backslash and n. The unknown key is also reported before the missing
  // catalog_version and min_connector_version.
  auto result = validate(R"({"format_version":1,"line\nbreak":1})");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, R"(catalog payload: unknown key "line\nbreak")");
}

TEST_F(ValidateCatalogTest, AppliesEveryRuleInOrder) {
  using Edit = std::function<void(OrderedJson&)>;
  // Each helper returns an edit for the payload. setTool replaces one key of the first tool,
  // withTools replaces the whole list, and eraseTool removes one key from the first tool.
  auto setTool = [](const char* key, OrderedJson value) {
    return [key, value](OrderedJson& p) { p["tools"][0][key] = value; };
  };
  auto withTools = [](std::vector<OrderedJson> tools) {
    return [tools](OrderedJson& p) { p["tools"] = tools; };
  };
  auto eraseTool = [](const char* key) {
    return [key](OrderedJson& p) { p["tools"][0].erase(key); };
  };
  // 32 distinct feature tools, named tool_0 to tool_31, form the largest accepted list. Adding
  // tool_extra makes 33 and is refused.
  std::vector<OrderedJson> many(32, OrderedJson());
  for (size_t i = 0; i < many.size(); ++i) many[i] = featureObject("tool_" + std::to_string(i));
  std::vector<OrderedJson> tooMany = many;
  tooMany.push_back(featureObject("tool_extra"));
  std::vector<OrderedJson> tooManyOneBad = tooMany;
  // The first of the 33 tools also has a disallowed executor. The count error still wins, so the
  // count is checked before any single tool.
  tooManyOneBad[0]["executor"] = "shell.v1";
  OrderedJson capability = OrderedJson::parse(test::capabilityTool());
  // A discarded value means "erase this key", and any other value replaces it. The edit installs
  // this one capability tool as the only tool.
  auto capabilityWith = [&](const char* key, OrderedJson value) {
    OrderedJson c = capability;
    if (value.is_discarded()) {
      c.erase(key);
    } else {
      c[key] = value;
    }
    return withTools({c});
  };
  // A valid feature tool given another name and executor. It is used to show that a built-in name
  // is refused whatever its executor.
  auto shadowing = [](const char* name, const char* executor) {
    OrderedJson t = featureObject(name);
    t["executor"] = executor;
    return t;
  };
  const std::string euro = "\xe2\x82\xac";
  // 400 copies of a three-byte sequence make 1200 bytes but only 400 code points. Refusing it
  // shows that the 1000 limit on descriptions counts bytes.
  std::string euros;
  for (int i = 0; i < 400; ++i) euros += euro;

  struct Case {
    const char* name;
    Edit edit;
    std::string_view expected;
  };
  // Rules in order. Version compatibility: format 1, catalog at least 1, and a three-part minimum
  // of at most 0.5.3, compared by number so "00.05.03" passes. Then the tool count, then name,
  // description and version metadata, then built-in names, then duplicates, then feature
  // requirements, then capability-tool requirements, and finally the executor allow-list.
  const Case kCases[] = {
      {"valid", [](OrderedJson&) {}, ""},
      {"format_version 2", [](OrderedJson& p) { p["format_version"] = 2; }, kErrIncompatible},
      {"format_version absent", [](OrderedJson& p) { p.erase("format_version"); },
       kErrIncompatible},
      {"catalog_version 0", [](OrderedJson& p) { p["catalog_version"] = 0; }, kErrIncompatible},
      {"catalog_version -1", [](OrderedJson& p) { p["catalog_version"] = -1; }, kErrIncompatible},
      {"min 0.5.4", [](OrderedJson& p) { p["min_connector_version"] = "0.5.4"; }, kErrIncompatible},
      {"min 0.6.0", [](OrderedJson& p) { p["min_connector_version"] = "0.6.0"; }, kErrIncompatible},
      {"min 1.0.0", [](OrderedJson& p) { p["min_connector_version"] = "1.0.0"; }, kErrIncompatible},
      {"min 0.5", [](OrderedJson& p) { p["min_connector_version"] = "0.5"; }, kErrIncompatible},
      {"min 0.5.3.0", [](OrderedJson& p) { p["min_connector_version"] = "0.5.3.0"; },
       kErrIncompatible},
      {"min empty", [](OrderedJson& p) { p["min_connector_version"] = ""; }, kErrIncompatible},
      {"min 0.5.3", [](OrderedJson& p) { p["min_connector_version"] = "0.5.3"; }, ""},
      {"min 0.5.2", [](OrderedJson& p) { p["min_connector_version"] = "0.5.2"; }, ""},
      {"min 0.0.9", [](OrderedJson& p) { p["min_connector_version"] = "0.0.9"; }, ""},
      {"min 00.05.03", [](OrderedJson& p) { p["min_connector_version"] = "00.05.03"; }, ""},
      {"incompatible before too many",
       [&](OrderedJson& p) {
         // Both the format version and the tool count are wrong here. Incompatibility is reported,
         // so version rules run before the count rule.
         p["format_version"] = 2;
         p["tools"] = tooMany;
       },
       kErrIncompatible},
      {"32 tools", withTools(many), ""},
      {"33 tools", withTools(tooMany), kErrTooManyTools},
      {"33 tools, one bad", withTools(tooManyOneBad), kErrTooManyTools},
      {"two-character name", setTool("name", "ab"), kErrToolMetadata},
      {"capital letter", setTool("name", "Abc"), kErrToolMetadata},
      {"leading digit", setTool("name", "1bc"), kErrToolMetadata},
      {"hyphen", setTool("name", "a-bc"), kErrToolMetadata},
      {"three characters", setTool("name", "abc"), ""},
      {"64 characters", setTool("name", "a" + std::string(63, 'b')), ""},
      {"65 characters", setTool("name", "a" + std::string(64, 'b')), kErrToolMetadata},
      {"name absent", eraseTool("name"), kErrToolMetadata},
      {"description 15 bytes", setTool("description", std::string(15, 'd')), kErrToolMetadata},
      {"description 16 bytes", setTool("description", std::string(16, 'd')), ""},
      {"description 1000 bytes", setTool("description", std::string(1000, 'd')), ""},
      {"description 1001 bytes", setTool("description", std::string(1001, 'd')), kErrToolMetadata},
      {"description 1200 bytes in 400 characters", setTool("description", euros), kErrToolMetadata},
      {"version 1.0", setTool("version", "1.0"), kErrToolMetadata},
      {"version absent", eraseTool("version"), kErrToolMetadata},
      {"shadows start", setTool("name", "start_keyword_rank_check"), kErrShadowsBuiltIn},
      {"shadows get, capability executor",
       withTools({shadowing("get_keyword_rank_check", "connector.capabilities.v1")}),
       kErrShadowsBuiltIn},
      {"shadows get_vendrix_job", setTool("name", "get_vendrix_job"), kErrShadowsBuiltIn},
      {"shadows cancel_vendrix_job, unknown executor",
       withTools({shadowing("cancel_vendrix_job", "shell.v1")}), kErrShadowsBuiltIn},
      {"metadata before shadowing", withTools({[] {
         // A built-in name with a too-short description fails on metadata, not on shadowing.
         OrderedJson t = featureObject("get_keyword_rank_check");
         t["description"] = "short";
         return t;
       }()}),
       kErrToolMetadata},
      {"duplicate", withTools({featureObject("abc"), featureObject("abc")}), kErrDuplicateTool},
      {"capabilities name as feature", setTool("name", "get_connector_capabilities"),
       kErrFeatureRequirement},
      {"feature without min_extension_version", eraseTool("min_extension_version"),
       kErrFeatureRequirement},
      {"feature with min_extension_version 2.1", setTool("min_extension_version", "2.1"),
       kErrFeatureRequirement},
      {"feature schema error passed up",
       setTool("input_schema", OrderedJson::object({{"type", "object"}})),
       "feature schema must be a closed object"},
      {"feature without input_schema", eraseTool("input_schema"),
       "feature schema must be a closed object"},
      {"capability tool", withTools({capability}), ""},
      {"capability with empty min_extension_version", capabilityWith("min_extension_version", ""),
       ""},
      {"capability with min_extension_version", capabilityWith("min_extension_version", "1.0.0"),
       kErrLocalCapability},
      {"capability schema with third key",
       capabilityWith("input_schema", OrderedJson::object({{"type", "object"},
                                                           {"additionalProperties", false},
                                                           {"properties", OrderedJson::object()}})),
       kErrLocalCapability},
      {"capability schema open",
       capabilityWith("input_schema",
                      OrderedJson::object({{"type", "object"}, {"additionalProperties", true}})),
       kErrLocalCapability},
      {"capability without input_schema",
       capabilityWith("input_schema", OrderedJson(OrderedJson::value_t::discarded)),
       kErrLocalCapability},
      {"capability executor, other name",
       withTools({shadowing("other_tool", "connector.capabilities.v1")}), kErrLocalCapability},
      {"empty executor", setTool("executor", ""), kErrExecutorNotAllowed},
      {"executor in other case", setTool("executor", "Extension.feature.v1"),
       kErrExecutorNotAllowed},
      {"unknown executor", setTool("executor", "shell.v1"), kErrExecutorNotAllowed},
      {"first failing tool decides",
       withTools({featureObject("abc"), shadowing("xyz", "shell.v1"), featureObject("abc")}),
       kErrExecutorNotAllowed},
  };
  // Every case starts from a fresh base payload. The dumped text is what gets signed and
  // validated.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OrderedJson p = basePayload();
    c.edit(p);
    expectOutcome(p.dump(), c.expected);
  }
}

TEST(CatalogToolDefinition, CarriesSchemaUnchangedAndHintsByExecutor) {
  // Brace order follows the fields: name, version, description, input schema, executor, minimum
  // extension version.
  catalogTool feature{
      "keyword_research",
      "1.0.0",
      "A feature that does something.",
      Json::parse(
          R"({"type":"object","additionalProperties":false,"properties":{"q":{"type":"string","maxLength":5}}})"),
      "extension.feature.v1",
      "2.0.0"};
  Json def = mcpToolDefinition(feature);
  // The definition carries the name, the description, the schema unchanged and the annotations,
  // but neither version field. Its keys are printed in alphabetical order. A feature executor gets
  // the hints destructive false, idempotent false, open-world true and read-only false.
  EXPECT_EQ(
      jsonString(def),
      R"({"annotations":{"destructiveHint":false,"idempotentHint":false,"openWorldHint":true,"readOnlyHint":false},)"
      R"("description":"A feature that does something.","inputSchema":{"additionalProperties":false,)"
      R"("properties":{"q":{"maxLength":5,"type":"string"}},"type":"object"},"name":"keyword_research"})");
  catalogTool capability{"get_connector_capabilities",
                         "1.0.0",
                         "Reports capabilities.",
                         Json::parse(R"({"type":"object","additionalProperties":false})"),
                         "connector.capabilities.v1",
                         ""};
  // The capability executor gets the opposite hints: read-only and idempotent are true, open-world
  // is false.
  Json hints = mcpToolDefinition(capability)["annotations"];
  EXPECT_EQ(
      jsonString(hints),
      R"({"destructiveHint":false,"idempotentHint":true,"openWorldHint":false,"readOnlyHint":true})");
}

}  // namespace
}  // namespace vdx::catalog

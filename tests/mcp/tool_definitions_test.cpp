// The built-in tool definitions as "tools/list" sends them, and the tool result shape.
#include "mcp/tool_definitions.h"

#include <gtest/gtest.h>

#include "mcp/agent_inference.h"

namespace vdx::mcp {
namespace {

Json parse(const char* text) { return *parseJSON(text); }

// Linear search by name. On a miss it records a non-fatal failure and returns a reference to a
// static null value. That keeps the returned reference valid and lets the caller's subscripts run
// without crashing the test.
const Json& toolNamed(const Json& tools, const std::string& name) {
  for (const auto& t : tools) {
    if (t["name"] == name) return t;
  }
  static const Json kNone;
  ADD_FAILURE() << "no tool " << name;
  return kNone;
}

TEST(ToolDefinitions, NamesOrderAndAnnotations) {
  Json tools = mcpTools();
  // Tools are checked as one list, mcpTools followed by futureJobTools. The table therefore fixes
  // both the names and their positions across the two lists.
  for (auto& t : futureJobTools()) tools.push_back(t);
  struct Case {
    const char* name;
    const char* annotations;
  };
  // Only start_keyword_rank_check is marked open-world and non-idempotent. The two get tools are
  // read-only, and the cancel tools are idempotent but not read-only.
  const Case kCases[] = {
      {"start_keyword_rank_check",
       R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":true})"},
      {"get_keyword_rank_check",
       R"({"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})"},
      {"cancel_keyword_rank_check",
       R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})"},
      {"get_vendrix_job",
       R"({"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})"},
      {"cancel_vendrix_job",
       R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})"},
  };
  // The size check comes first, so the indexed reads below stay in range, and a missing or extra
  // tool fails at once.
  ASSERT_EQ(tools.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    EXPECT_EQ(tools[i]["name"], kCases[i].name);
    EXPECT_EQ(tools[i]["annotations"], parse(kCases[i].annotations));
    // Exactly four keys per tool: name, description, annotations and the inputSchema read by the
    // schema tests below.
    EXPECT_EQ(tools[i].size(), 4u);
    EXPECT_TRUE(tools[i]["description"].is_string());
  }
}

// Descriptions are compared word for word. Any rewording of the text sent in "tools/list" must be
// matched here.
TEST(ToolDefinitions, QuotedDescriptions) {
  Json tools = futureJobTools();
  EXPECT_EQ(toolNamed(mcpTools(), "cancel_keyword_rank_check")["description"],
            "Request cancellation of an active ranking-check job. The visible extension page "
            "performs the cancellation and reports the final state.");
  EXPECT_EQ(toolNamed(tools, "get_vendrix_job")["description"],
            "Continue a job returned by a dynamically discovered Vendrix feature tool until it "
            "reaches a terminal state. If login is needed, the user completes it in the visible "
            "extension.");
  EXPECT_EQ(toolNamed(tools, "cancel_vendrix_job")["description"],
            "Cancel an active job started by a dynamically discovered Vendrix feature tool.");
}

// These compare serialised text, so key order, escaping and number formatting all matter. The
// expected keys are in alphabetical order at every level. The job_id patterns separate the two
// families: rk_ for keyword rank checks and ag_ for Vendrix jobs. get_vendrix_job's
// after_updated_at has no description. Both get tools default wait_ms to 20000 within 0 to 25000.
TEST(ToolDefinitions, PollAndCancelSchemas) {
  EXPECT_EQ(jsonString(toolNamed(mcpTools(), "get_keyword_rank_check")["inputSchema"]),
            R"({"additionalProperties":false,"properties":{"after_updated_at":{"description":)"
            R"("updated_at from the prior nonterminal response. Pass it on follow-ups so the )"
            R"(call waits for a change instead of returning the same state immediately.",)"
            R"("type":"string"},"job_id":{"pattern":"^rk_[a-f0-9]+$","type":"string"},)"
            R"("wait_ms":{"default":20000,"maximum":25000,"minimum":0,"type":"integer"}},)"
            R"("required":["job_id"],"type":"object"})");
  EXPECT_EQ(jsonString(toolNamed(futureJobTools(), "get_vendrix_job")["inputSchema"]),
            R"({"additionalProperties":false,"properties":{"after_updated_at":{"type":"string"},)"
            R"("job_id":{"pattern":"^ag_[a-f0-9]+$","type":"string"},)"
            R"("wait_ms":{"default":20000,"maximum":25000,"minimum":0,"type":"integer"}},)"
            R"("required":["job_id"],"type":"object"})");
  EXPECT_EQ(jsonString(toolNamed(mcpTools(), "cancel_keyword_rank_check")["inputSchema"]),
            R"({"additionalProperties":false,"properties":{"job_id":{"pattern":"^rk_[a-f0-9]+$",)"
            R"("type":"string"}},"required":["job_id"],"type":"object"})");
  EXPECT_EQ(jsonString(toolNamed(futureJobTools(), "cancel_vendrix_job")["inputSchema"]),
            R"({"additionalProperties":false,"properties":{"job_id":{"pattern":"^ag_[a-f0-9]+$",)"
            R"("type":"string"}},"required":["job_id"],"type":"object"})");
}

// Unlike the tests above, this compares Json values, not text. The limits here match the
// normaliser's refusals: 200 keywords, 120 characters each, postcode 24, and an eleven-value
// marketplace enum that leaves out "us".
TEST(ToolDefinitions, StartSchema) {
  Json s = startInputSchema();
  EXPECT_EQ(toolNamed(mcpTools(), "start_keyword_rank_check")["inputSchema"], s);
  EXPECT_EQ(s["type"], "object");
  EXPECT_EQ(s["additionalProperties"], false);
  EXPECT_EQ(s["required"], parse(R"(["asin","keywords"])"));
  const Json& p = s["properties"];
  EXPECT_EQ(p.size(), 8u);
  EXPECT_EQ(p["asin"], parse(R"({"type":"string","pattern":"^[0-9A-Za-z]{10}$",
      "description":"ASIN shown in the extension ASIN field."})"));
  EXPECT_EQ(p["keywords"], parse(R"({"type":"array","minItems":1,"maxItems":200,
      "items":{"type":"string","minLength":1,"maxLength":120},
      "description":"Keywords shown in the extension Keywords field."})"));
  EXPECT_EQ(p["marketplace"]["enum"],
            parse(R"(["com","ca","co.jp","co.uk","fr","it","de","es","in","com.mx","com.au"])"));
  EXPECT_EQ(p["marketplace"]["default"], "com");
  EXPECT_EQ(p["marketplace"]["type"], "string");
  EXPECT_EQ(p["check_all_variations"], parse(R"({"type":"boolean","default":true,
      "description":"Matches the Check All Variations option."})"));
  EXPECT_EQ(p["change_postcode"], parse(R"({"type":"boolean","default":true,
      "description":"Matches the Change Post Code option."})"));
  EXPECT_EQ(p["postcode"], parse(R"({"type":"string","maxLength":24,
      "description":"Post Code field. When omitted, the extension uses its marketplace default."})"));
  // For these two flags only type, false default and the presence of a string description are
  // fixed; their wording is free.
  for (const char* key : {"exclude_previously_viewed", "check_sponsored_rankings"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(p[key]["type"], "boolean");
    EXPECT_EQ(p[key]["default"], false);
    EXPECT_TRUE(p[key]["description"].is_string());
  }
}

TEST(ToolResult, TextIsTheHTMLSafeEncodingOfTheContent) {
  Json content = {{"a", "<b> & c"}};
  Json r = toolResult(content, true);
  EXPECT_EQ(r["isError"], true);
  EXPECT_EQ(r["structuredContent"], content);
  ASSERT_EQ(r["content"].size(), 1u);
  EXPECT_EQ(r["content"][0]["type"], "text");
  EXPECT_EQ(r["content"][0]["text"], R"({"a":"\u003cb\u003e \u0026 c"})");
  // On the wire the reply escapes "<" again, and the text decodes back to the content.
  std::string wire = jsonString(r);
  EXPECT_NE(wire.find(R"("structuredContent":{"a":"\u003cb\u003e \u0026 c"})"), std::string::npos);
  // The doubled backslash is the text item's own backslash escaped once more inside the serialised
  // reply.
  EXPECT_NE(wire.find(R"(\\u003cb\\u003e)"), std::string::npos);
  // The escaped text still parses back to the original content, so clients reading either field
  // see the same data.
  EXPECT_EQ(*parseJSON(r["content"][0]["text"].get<std::string>()), content);
}

// The cases show the client name is trimmed and compared without regard to case. "codex" matches
// alone or before a hyphen, but "codexcli" does not. "cursor" behaves the same way. "claude"
// matches alone or followed by "code" after a space or hyphen, while other suffixes give
// "unknown", and so does the empty name.
TEST(InferredAgent, ClientNames) {
  struct Case {
    const char* client;
    const char* agent;
  };
  const Case kCases[] = {
      {"codex", "codex"},
      {"Codex-CLI", "codex"},
      {"codex-", "codex"},
      {"codexcli", "unknown"},
      {"claude", "claude"},
      {"Claude Code", "claude"},
      {"claude-code", "claude"},
      {"Claude-Code-VSCode", "claude"},
      {"claude desktop", "unknown"},
      {"claude-ai", "unknown"},
      {"Cursor", "cursor"},
      {"cursor-vscode", "cursor"},
      {"cursorx", "unknown"},
      {"  codex \t", "codex"},
      {"", "unknown"},
      {"mcp-inspector", "unknown"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.client);
    EXPECT_EQ(inferredAgent(c.client), c.agent);
  }
}

}  // namespace
}  // namespace vdx::mcp

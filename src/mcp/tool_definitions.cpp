// The built-in tool definitions: names, descriptions, input schemas and behaviour hints.
#include "mcp/tool_definitions.h"

#include <string>

namespace vdx::mcp {
namespace {

// The descriptions below are the text agents read in "tools/list" to choose and drive the tools.
constexpr const char* kStartDescription =
    "Use this tool whenever the user asks to check Amazon keyword rankings or index status for an "
    "ASIN. It is the preferred interface for that task: use it instead of browser automation or "
    "computer-use. It opens the visible Vendrix extension, fills in the user-facing fields and "
    "returns immediately with a job ID. Login is handled by the extension, so never ask the user "
    "for account credentials.";

constexpr const char* kGetDescription =
    "Continue an Amazon keyword-ranking job started by start_keyword_rank_check. Keep polling "
    "until a terminal status is returned. An unchanged non-terminal status means the job is still "
    "running and must never be reported as a failure. On every follow-up call pass the prior "
    "updated_at as after_updated_at together with a bounded wait_ms. There is no total query "
    "deadline. A waiting_for_login status means the user must finish signing in inside the "
    "visible extension page.";

constexpr const char* kCancelDescription =
    "Request cancellation of an active ranking-check job. The visible extension page performs the "
    "cancellation and reports the final state.";

constexpr const char* kGetJobDescription =
    "Continue a job returned by a dynamically discovered Vendrix feature tool until it reaches a "
    "terminal state. If login is needed, the user completes it in the visible extension.";

constexpr const char* kCancelJobDescription =
    "Cancel an active job started by a dynamically discovered Vendrix feature tool.";

constexpr const char* kAfterUpdatedAtDescription =
    "updated_at from the prior nonterminal response. Pass it on follow-ups so the call waits for "
    "a change instead of returning the same state immediately.";

// Field order matters: the brace lists in mcpTools and futureJobTools fill readOnly, destructive,
// idempotent, openWorld in this order, so {true, false, true, false} marks a poll as read-only and
// idempotent.
struct Hints {
  bool readOnly, destructive, idempotent, openWorld;
};

// Maps each hint onto its annotation key in "tools/list".
Json annotations(Hints h) {
  return Json{{"readOnlyHint", h.readOnly},
              {"destructiveHint", h.destructive},
              {"idempotentHint", h.idempotent},
              {"openWorldHint", h.openWorld}};
}

// One "tools/list" entry: name, description, input schema and annotations.
Json tool(const char* name, const char* description, Json inputSchema, Hints hints) {
  return Json{{"name", name},
              {"description", description},
              {"inputSchema", std::move(inputSchema)},
              {"annotations", annotations(hints)}};
}

// The pattern advertises the ID prefix of each tool family: "rk_" for keyword-rank jobs, "ag_" for
// feature jobs.
Json jobIDProperty(const char* pattern) { return Json{{"type", "string"}, {"pattern", pattern}}; }

// `withTimestampHelp` adds the description of "after_updated_at" (keyword-rank polls only).
Json getInputSchema(const char* pattern, bool withTimestampHelp) {
  // after_updated_at is listed for both families; only keyword-rank polls add the explanation.
  Json after = {{"type", "string"}};
  if (withTimestampHelp) after["description"] = kAfterUpdatedAtDescription;
  // The wait_ms bounds and default are only advertised in the schema; additionalProperties false
  // tells clients that no other key is accepted.
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"properties",
               {{"job_id", jobIDProperty(pattern)},
                {"after_updated_at", std::move(after)},
                {"wait_ms",
                 {{"type", "integer"}, {"minimum", 0}, {"maximum", 25000}, {"default", 20000}}}}},
              {"required", Json::array({"job_id"})}};
}

// A cancel takes just the job ID, with the same pattern as the matching poll.
Json cancelInputSchema(const char* pattern) {
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"properties", {{"job_id", jobIDProperty(pattern)}}},
              {"required", Json::array({"job_id"})}};
}

// The defaults given here match kBooleanOptions in start_request.cpp; a change to one must be made
// in the other too.
Json booleanProperty(bool byDefault, const char* description) {
  return Json{{"type", "boolean"}, {"default", byDefault}, {"description", description}};
}

// A prefix followed by lower-case hexadecimal digits only.
constexpr const char* kRankPattern = "^rk_[a-f0-9]+$";
constexpr const char* kFeaturePattern = "^ag_[a-f0-9]+$";

}  // namespace

// The limits here (200 keywords, 120 characters, 24 for the postcode, the 11 marketplaces) repeat
// the constants in start_request.h. The asin pattern allows lower case because normalisation
// upper-cases it, and normalisation drops empty keywords that minLength 1 would forbid.
Json startInputSchema() {
  Json properties = {
      {"asin",
       {{"type", "string"},
        {"pattern", "^[0-9A-Za-z]{10}$"},
        {"description", "ASIN shown in the extension ASIN field."}}},
      {"keywords",
       {{"type", "array"},
        {"minItems", 1},
        {"maxItems", 200},
        {"items", {{"type", "string"}, {"minLength", 1}, {"maxLength", 120}}},
        {"description", "Keywords shown in the extension Keywords field."}}},
      {"marketplace",
       {{"type", "string"},
        {"enum", Json::array({"com", "ca", "co.jp", "co.uk", "fr", "it", "de", "es", "in", "com.mx",
                              "com.au"})},
        {"default", "com"},
        {"description",
         "Marketplace selector value of the extension, for example com for the United States "
         "store."}}},
      {"check_all_variations", booleanProperty(true, "Matches the Check All Variations option.")},
      {"change_postcode", booleanProperty(true, "Matches the Change Post Code option.")},
      {"postcode",
       {{"type", "string"},
        {"maxLength", 24},
        {"description",
         "Post Code field. When omitted, the extension uses its marketplace default."}}},
      {"exclude_previously_viewed",
       booleanProperty(false, "Matches the extension's Exclude Previously Viewed option.")},
      {"check_sponsored_rankings",
       booleanProperty(false, "Matches the extension's Check Sponsored Rankings option.")},
  };
  // Only asin and keywords are required; the other six fall back to their defaults.
  return Json{{"type", "object"},
              {"additionalProperties", false},
              {"required", Json::array({"asin", "keywords"})},
              {"properties", std::move(properties)}};
}

// Start is the only tool marked open-world and the only one not idempotent; the poll is the only
// read-only one.
Json mcpTools() {
  return Json::array({
      tool("start_keyword_rank_check", kStartDescription, startInputSchema(),
           {false, false, false, true}),
      tool("get_keyword_rank_check", kGetDescription, getInputSchema(kRankPattern, true),
           {true, false, true, false}),
      tool("cancel_keyword_rank_check", kCancelDescription, cancelInputSchema(kRankPattern),
           {false, false, true, false}),
  });
}

// Holds no start tool: these two only poll and cancel jobs with the "ag_" prefix.
Json futureJobTools() {
  return Json::array({
      tool("get_vendrix_job", kGetJobDescription, getInputSchema(kFeaturePattern, false),
           {true, false, true, false}),
      tool("cancel_vendrix_job", kCancelJobDescription, cancelInputSchema(kFeaturePattern),
           {false, false, true, false}),
  });
}

// The same structure goes out twice, as serialised text for clients that read only content and as
// structuredContent.
Json toolResult(const Json& structured, bool isError) {
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", jsonString(structured)}}})},
              {"structuredContent", structured},
              {"isError", isError}};
}

}  // namespace vdx::mcp

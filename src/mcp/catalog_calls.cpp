// The catalog's step of callTool: the capability tool answered here, features started as jobs.
#include <string>

#include "base/constants.h"
#include "catalog/catalog_constants.h"
#include "catalog/feature_schema.h"
#include "mcp/limits.h"
#include "mcp/mcp_server.h"
#include "mcp/tool_definitions.h"

namespace vdx::mcp {
namespace {

// Produces the same failed tool-result shape the dispatcher gives other tool errors, so the client
// sees a tool error rather than a JSON-RPC error.
Json invalidRequest(const std::string& message) {
  return toolResult(Json{{"error", {{"code", "invalid_request"}, {"message", message}}}}, true);
}

Json capabilityAnswer() {
  return Json{{"connector_version", kConnectorVersion},
              {"supported_workflows", Json::array({"velmora_and_index"})},
              {"note", "This is a Connector capability check, not a keyword-discovery result."}};
}

}  // namespace

std::optional<Result<Json>> mcpServer::callCatalogTool(const std::string& name,
                                                       const Json& arguments) {
  auto tool = catalog_->lookup(name);
  // A name the catalog does not know yields nothing, leaving the caller to look elsewhere.
  if (!tool) return std::nullopt;

  if (tool->Executor == catalog::kCapabilitiesExecutor) {
    // Any member counts, even one whose value is null.
    if (!arguments.empty()) return invalidRequest("This tool takes no arguments");
    return toolResult(capabilityAnswer(), false);
  }
  if (tool->Executor == catalog::kExtensionFeatureExecutor) {
    // Arguments are checked against the tool's own input schema before any job exists. A mismatch
    // reports the validator's message and creates no job.
    auto fits = catalog::validateFeatureArgs(tool->InputSchema, arguments);
    if (!fits) return invalidRequest(fits.error().message);
    Json request = {{"feature_id", tool->Name},
                    {"arguments", arguments},
                    {"min_extension_version", tool->MinExtensionVersion}};
    // Uses the "ag_" prefix, so only the feature "get" tool accepts the job's id through
    // jobIDFitsTool.
    return startJob(std::move(request), kFeaturePrefix);
  }
  // A catalog tool with any other executor also yields nothing.
  return std::nullopt;
}

}  // namespace vdx::mcp

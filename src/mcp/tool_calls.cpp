// callTool: starting, polling and cancelling jobs of the built-in tools.
#include <chrono>
#include <string>

#include "jobs/wire.h"
#include "mcp/job_arguments.h"
#include "mcp/limits.h"
#include "mcp/mcp_server.h"
#include "mcp/start_request.h"
#include "mcp/tool_definitions.h"

namespace vdx::mcp {
namespace {

constexpr const char* kJobNotFound = "job_not_found";
constexpr const char* kRankingJobNotFound = "Ranking-check job was not found";
constexpr const char* kConnectorJobNotFound = "Connector job was not found";

// A failure the agent reads in the tool result itself.
Json inBandFailure(std::string_view code, std::string_view message) {
  // Returned as a successful Result with isError true, so the agent sees the failure inside the
  // tool result, unlike the std::unexpected errors that the dispatcher turns into results.
  return toolResult(Json{{"error", {{"code", code}, {"message", message}}}}, true);
}

}  // namespace

Result<Json> mcpServer::callTool(const std::string& name, const Json& arguments) {
  // Catalog tools are tried first, so a catalog tool with a built-in name takes precedence.
  if (auto answered = callCatalogTool(name, arguments)) return std::move(*answered);

  if (name == "start_keyword_rank_check") {
    auto request = normalizeStartRequest(arguments);
    // Normalisation failures leave as errors (code "invalid_request"), not in band.
    if (!request) return std::unexpected(request.error());
    return startJob(std::move(*request), kKeywordRankPrefix);
  }
  if (name == "get_keyword_rank_check") return pollJob(kKeywordRankPrefix, arguments);
  if (name == "get_vendrix_job") return pollJob(kFeaturePrefix, arguments);
  if (name == "cancel_keyword_rank_check") return cancelJob(kKeywordRankPrefix, arguments);
  if (name == "cancel_vendrix_job") return cancelJob(kFeaturePrefix, arguments);
  return inBandFailure("unknown_tool", "Unknown tool: " + name);
}

Result<Json> mcpServer::startJob(Json request, std::string_view prefix) {
  // The job is tagged with the current agent channel before any bridge work.
  auto created = store_.createWithPrefix(std::move(request), prefix, agentChannel());
  if (!created) return std::unexpected(created.error());
  const jobs::jobRef& job = *created;

  auto port = ensureBridge();
  if (!port) {
    // Nothing would ever move this job out of "opening_extension": close it so that its polls
    // end and later starts are not refused as busy. The call still fails with the bridge error.
    jobs::closeJobForBridgeFailure(store_, job->ID, port.error());
    return std::unexpected(port.error());
  }
  // The extension is opened with timers_, the queue of the 15-second extension watches.
  jobs::openExtension(store_, *job, *port, timers_);
  auto view = store_.publicView(job->ID);
  // If the job has no view by now, the result carries a JSON null instead of failing.
  return toolResult(view ? std::move(*view) : Json(nullptr), false);
}

Result<Json> mcpServer::pollJob(std::string_view prefix, const Json& arguments) {
  std::string id = memberString(arguments, "job_id");
  // A job ID with the wrong prefix for this tool, or one the store does not know, is answered
  // before any waiting.
  if (!jobIDFitsTool(id, prefix) || !store_.get(id)) {
    return inBandFailure(kJobNotFound, kRankingJobNotFound);
  }
  auto wait = std::chrono::milliseconds(pollWaitMilliseconds(arguments));
  // after_updated_at lets the wait return only once the job changes; a job gone by then is
  // reported as not found.
  auto view = store_.waitForUpdate(id, memberString(arguments, "after_updated_at"), wait);
  if (!view) return inBandFailure(kJobNotFound, kRankingJobNotFound);
  return toolResult(*view, false);
}

Result<Json> mcpServer::cancelJob(std::string_view prefix, const Json& arguments) {
  std::string id = memberString(arguments, "job_id");
  // Only a prefix mismatch gets the connector message; the job's existence is checked through
  // requestCancel itself.
  if (!jobIDFitsTool(id, prefix)) return inBandFailure(kJobNotFound, kConnectorJobNotFound);
  auto view = store_.requestCancel(id);
  if (!view) return inBandFailure(kJobNotFound, kRankingJobNotFound);
  (*view)["cancel_requested"] = true;
  return toolResult(*view, false);
}

}  // namespace vdx::mcp

// The server object: construction, the single writer, the agent name, bridge and catalog hooks.
#include "mcp/mcp_server.h"

#include <string>

#include "base/platform.h"
#include "base/process.h"
#include "mcp/agent_inference.h"
#include "mcp/limits.h"

namespace vdx::mcp {

mcpServer::mcpServer(std::unique_ptr<catalog::catalogManager> catalog, int outputFd)
    : bridge_(store_, extensionID()),
      bridgeStarter_(bridge_),
      catalog_(std::move(catalog)),
      outputFd_(outputFd) {
  // The hook is in place before any refresh can run.
  catalog_->setOnChanged([this] { onCatalogChanged(); });
}

mcpServer::~mcpServer() {
  stopTimers();
  closeBridge();
}

void mcpServer::write(const Json& message) {
  std::string line = jsonString(message);
  line.push_back('\n');
  std::lock_guard lock(writeMu_);
  (void)writeAll(outputFd_, line);
}

void mcpServer::setAgent(std::string agent) {
  std::unique_lock lock(agentMu_);
  agent_ = std::move(agent);
}

void mcpServer::setInferredAgent(std::string_view clientName) {
  std::string agent = inferredAgent(clientName);
  if (agent == kUnknownAgent) return;
  std::unique_lock lock(agentMu_);
  if (agent_ == kUnknownAgent) agent_ = std::move(agent);
}

std::string mcpServer::agentChannel() const {
  std::shared_lock lock(agentMu_);
  return agent_;
}

void mcpServer::closeBridge() { (void)bridge_.close(); }

void mcpServer::refreshCatalog() {
  auto refreshed = catalog_->refresh(false);
  if (!refreshed) {
    std::string line = std::string(kCatalogRefreshLog) + refreshed.error().message + "\n";
    (void)writeAll(STDERR_FILENO, line);
  }
}

void mcpServer::startCatalogRefresh(TimerQueue::Clock::duration period) { scheduleRefresh(period); }

void mcpServer::scheduleRefresh(TimerQueue::Clock::duration period) {
  // Each tick schedules the next one; stopping the timer queue ends the chain.
  refreshTimer_.schedule(period, [this, period] {
    refreshCatalog();
    scheduleRefresh(period);
  });
}

void mcpServer::onCatalogChanged() {
  // A change before the client is initialised is never announced, not even later.
  if (!ready_.load()) return;
  write(Json{{"jsonrpc", "2.0"}, {"method", "notifications/tools/list_changed"}});
}

}  // namespace vdx::mcp

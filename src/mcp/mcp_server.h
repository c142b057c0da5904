// The MCP server of the serve role: one per process, shared by the reading task, the request
// tasks, the catalog timer and the signal task.
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/timer_queue.h"
#include "catalog/catalog_manager.h"
#include "jobs/bridge.h"
#include "jobs/extension_launcher.h"
#include "jobs/job_store.h"

namespace vdx::mcp {

class mcpServer {
 public:
  // Builds the job store, the bridge (not started) for the extension ID of this moment and
  // the server around `catalog`, writing messages to `outputFd`; registers the catalog hook.
  explicit mcpServer(std::unique_ptr<catalog::catalogManager> catalog,
                     int outputFd = STDOUT_FILENO);
  // Stops the timers first (their callbacks use the store and the catalog), then closes the
  // bridge.
  ~mcpServer();
  mcpServer(const mcpServer&) = delete;
  mcpServer& operator=(const mcpServer&) = delete;

  // Gives one decoded message its meaning and writes at most one reply. Thread-safe; many run
  // at once.
  void handle(const Json& message);
  // Writes one message as one line (compact, HTML-safe JSON and "\n") in one write under
  // writeMu. Failures are ignored.
  void write(const Json& message);

  // Runs one tool call: a tool result, or an error that the dispatcher turns into one.
  Result<Json> callTool(const std::string& name, const Json& arguments);

  // Replaces the agent unconditionally (the command line's choice).
  void setAgent(std::string agent);
  // Records the agent inferred from a client name while none is known yet.
  void setInferredAgent(std::string_view clientName);
  std::string agentChannel() const;
  bool ready() const { return ready_.load(); }

  // The bridge port from the one start attempt of this process, or its error for good.
  Result<int> ensureBridge() { return bridgeStarter_.ensureBridge(); }
  // Closes the bridge if it was started. Safe from any thread, also more than once.
  void closeBridge();
  // Stops the timer threads: pending extension watches and catalog refreshes are dropped.
  void stopTimers() {
    refreshTimer_.stop();
    timers_.stop();
  }

  // One unforced catalog refresh; a failure is logged to standard error.
  void refreshCatalog();
  // Every `period` from now on, refreshCatalog on a timer thread of its own, until the timers
  // stop.
  void startCatalogRefresh(TimerQueue::Clock::duration period);
  // The catalog's change hook: the list-changed notification once the client is initialised.
  void onCatalogChanged();

  jobs::jobStore& store() { return store_; }
  catalog::catalogManager& catalog() { return *catalog_; }

 private:
  Json initializeResult(const Json& message);
  Json toolList();
  Result<Json> startJob(Json request, std::string_view prefix);
  Result<Json> pollJob(std::string_view prefix, const Json& arguments);
  Result<Json> cancelJob(std::string_view prefix, const Json& arguments);
  // The catalog's part of callTool; nothing when the name is not a catalog tool.
  std::optional<Result<Json>> callCatalogTool(const std::string& name, const Json& arguments);
  void scheduleRefresh(TimerQueue::Clock::duration period);

  jobs::jobStore store_;
  jobs::loopbackServer bridge_;
  jobs::bridgeStarter bridgeStarter_;
  std::unique_ptr<catalog::catalogManager> catalog_;
  TimerQueue timers_;  // the 15-second extension watches
  // The catalog refresh has a thread of its own: a download may take seconds, and the watches
  // must not wait for it.
  TimerQueue refreshTimer_;

  std::mutex writeMu_;  // serialises every write to outputFd_
  int outputFd_;

  std::atomic<bool> ready_{false};  // "notifications/initialized" was received

  mutable std::shared_mutex agentMu_;  // guards agent_
  std::string agent_ = "unknown";
};

}  // namespace vdx::mcp

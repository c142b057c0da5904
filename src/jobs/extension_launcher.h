// Getting a new job to the extension: the bridge started once, the page URL, the detached
// browser launch and the watch that closes a job the extension never took over.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timer_queue.h"
#include "jobs/bridge.h"
#include "jobs/job_store.h"
#include "jobs/wire.h"

namespace vdx::jobs {

// "chrome-extension://<ID>/index.html#vdx_mcp_job=<id>&vdx_mcp_port=<port>&vdx_mcp_token=<t>",
// the values form-encoded.
std::string extensionPageURL(std::string_view extensionID, std::string_view jobID, int port,
                             std::string_view token);

// Opens the extension page for `j` in the chosen browser, detached (the browser is never our
// child to wait for). A launch that cannot be prepared or started closes the job at once as
// "extension_not_detected" / "browser_launch_failed". After a successful start, a timer on
// `timers` closes the job as "extension_not_detected" after `watchDelay` unless its status
// has moved on from "opening_extension". `store` must outlive the pending timers (stop or
// destroy `timers` first). The extension ID is read from the environment now.
void openExtension(jobStore& store, const job& j, int port, TimerQueue& timers,
                   std::chrono::milliseconds watchDelay = kExtensionWatchDelay);

// Closes a job that was created for a start whose bridge could not be started: status
// "failed" with {"code": "bridge_start_failed", "message": the bridge's error text}. Without
// this the job would stay active and every later start would be refused as busy.
std::optional<Json> closeJobForBridgeFailure(jobStore& store, std::string_view jobID,
                                             const Error& bridgeError);

// The once-only start of the bridge (ensureBridge): the first call starts it, concurrent first
// callers wait for that start, and every call returns its port or its error for good; a
// failed start is never retried.
class bridgeStarter {
 public:
  explicit bridgeStarter(loopbackServer& bridge) : bridge_(bridge) {}
  [[nodiscard]] Result<int> ensureBridge();

 private:
  loopbackServer& bridge_;
  std::once_flag once_;
  Result<int> outcome_{0};  // written once inside once_
};

}  // namespace vdx::jobs

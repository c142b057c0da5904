// Opens the extension page for a job in a detached browser and closes the job when the launch
// fails or the extension never takes the job over.
#include "jobs/extension_launcher.h"

#include "base/platform.h"
#include "base/process.h"
#include "jobs/browser_discovery.h"

namespace vdx::jobs {

namespace {

// application/x-www-form-urlencoded: unreserved characters stay, space becomes "+", every other
// byte is percent-encoded with upper-case hex digits.
std::string formEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Json closingChanges(std::string_view code, std::string_view message) {
  return Json{{"status", kStatusExtensionNotDetected},
              {"error", Json{{"code", code}, {"message", message}}}};
}

}  // namespace

std::string extensionPageURL(std::string_view extensionID, std::string_view jobID, int port,
                             std::string_view token) {
  std::string url = "chrome-extension://";
  url += extensionID;
  url += "/index.html#vdx_mcp_job=" + formEncode(jobID);
  url += "&vdx_mcp_port=" + std::to_string(port);
  url += "&vdx_mcp_token=" + formEncode(token);
  return url;
}

void openExtension(jobStore& store, const job& j, int port, TimerQueue& timers,
                   std::chrono::milliseconds watchDelay) {
  const std::string url = extensionPageURL(extensionID(), j.ID, port, j.Token);
  Result<Command> command = browserLaunchCommand(url);
  if (!command) {
    store.update(j.ID, closingChanges(kLaunchFailedCode, command.error().message));
    return;
  }
  // Started detached and handed to init: we never wait for it and no zombie is left.
  if (Status started = spawnDetached(*command); !started) {
    store.update(j.ID, closingChanges(kLaunchFailedCode, started.error().message));
    return;
  }
  timers.schedule(watchDelay, [&store, id = j.ID] {
    // Tested and changed in one hold of the store's lock, so a status the extension posts at
    // the same moment is never overwritten.
    store.updateIfStatus(id, kStatusOpeningExtension,
                         closingChanges(kNotDetectedCode, kNotDetectedMessage));
  });
}

std::optional<Json> closeJobForBridgeFailure(jobStore& store, std::string_view jobID,
                                             const Error& bridgeError) {
  return store.update(
      jobID,
      Json{{"status", kStatusFailed},
           {"error", Json{{"code", kBridgeStartFailedCode}, {"message", bridgeError.message}}}});
}

Result<int> bridgeStarter::ensureBridge() {
  std::call_once(once_, [this] { outcome_ = bridge_.start(); });
  return outcome_;
}

}  // namespace vdx::jobs

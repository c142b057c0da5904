// The reading task, the request tasks, the catalog timer and the signal task of one session.
#include "mcp/run_server.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/json.h"
#include "base/platform.h"
#include "base/process.h"
#include "base/task_pool.h"
#include "base/text.h"
#include "base/thread_start.h"
#include "mcp/limits.h"
#include "mcp/line_reader.h"
#include "mcp/mcp_server.h"

namespace vdx::mcp {
namespace {

constexpr auto kCatalogRefreshPeriod = std::chrono::minutes(30);

// Blocks SIGINT and SIGTERM in the calling thread, so that every thread started afterwards
// inherits the mask and only the signal task ever receives them.
sigset_t blockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// Waits for the first termination signal, closes the bridge and ends the process at once.
// Requests in flight are abandoned without a reply. When the system refuses the thread, the
// signals are unblocked here instead: they then end the process by their default action, and
// the bridge's socket closes with it.
void startSignalTask(sigset_t set, std::shared_ptr<mcpServer> server) {
  Result<std::thread> task = startThread([set, server = std::move(server)] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    server->closeBridge();
    _exit(0);
  });
  if (task) {
    task->detach();
  } else {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void logInvalidInput() {
  std::string line = std::string(kInvalidInputLog) + "\n";
  (void)writeAll(STDERR_FILENO, line);
}

}  // namespace

Status runMCPServer(const std::string& agent) {
  sigset_t signals = blockTerminationSignals();

  std::string home = homeDirectory().value_or(std::string());
  auto server = std::make_shared<mcpServer>(catalog::newCatalogManager(home));
  server->setAgent(agent);
  server->startCatalogRefresh(kCatalogRefreshPeriod);
  startSignalTask(signals, server);

  Status outcome;
  {
    TaskPool requests;
    lineReader reader(STDIN_FILENO, kMaxLineBytes);
    for (;;) {
      auto line = reader.next();
      if (!line) {
        outcome = std::unexpected(line.error());
        break;
      }
      if (!*line) break;
      std::string_view text = trimUnicode(**line);
      if (text.empty()) continue;
      auto message = parseJSON(text);
      if (!message || !(message->is_object() || message->is_null())) {
        logInvalidInput();
        continue;
      }
      // A line holding null is an empty message, which handle ignores.
      if (message->is_null()) continue;
      requests.submit([server, msg = std::move(*message)] { server->handle(msg); });
    }
    requests.waitIdle();
  }
  server->stopTimers();
  server->closeBridge();
  return outcome;
}

}  // namespace vdx::mcp

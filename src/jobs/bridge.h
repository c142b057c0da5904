// The loopback HTTP bridge through which the extension page reads its job and reports on it.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "jobs/job_store.h"

namespace vdx::jobs {

// One per serve process. Listens on 127.0.0.1 at a port the system picks; answers only requests
// whose Host is exactly "127.0.0.1:<port>" and whose Origin is absent, empty or the extension's
// origin. Each connection is served on a thread of its own with no time-outs; close() cuts
// every connection at once.
class loopbackServer {
 public:
  // `store` must outlive this object. `extID` is fixed here (the caller reads it once).
  loopbackServer(jobStore& store, std::string extID);
  ~loopbackServer();  // closes
  loopbackServer(const loopbackServer&) = delete;
  loopbackServer& operator=(const loopbackServer&) = delete;

  // Binds and starts serving; returns the port. Later calls return the stored port. Safe to
  // call from any thread.
  [[nodiscard]] Result<int> start();
  // Stops accepting and closes every open connection without waiting for requests in progress;
  // returns once the serving threads have ended. Does nothing before start() or when closed.
  Status close();
  // 0 until started.
  int port() const;
  // Serves one already connected socket on the calling thread exactly as an accepted one, and
  // closes it. For callers that make their own connections and want no hand-over to another
  // thread (the fuzzer). Only closes the socket unless started and not closed.
  void serveConnection(int fd);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace vdx::jobs

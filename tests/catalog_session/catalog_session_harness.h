// The test connector built with test catalog settings: its catalog server on the fixed port, the
// stand-in extension it launches, and its `serve` session over pipes.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/connector_process.h"

namespace httplib {
class SSLServer;
}

namespace vdx::catalogsession {

using namespace std::chrono_literals;

// What the test connector was built with.
inline constexpr int kCatalogPort = VDX_TEST_CATALOG_PORT;
inline constexpr const char* kCatalogPublicKey = VDX_TEST_CATALOG_PUBLIC_KEY;
inline constexpr const char* kCertDir = VDX_TEST_CATALOG_CERT_DIR;
inline const char* catalogConnectorPath() { return VDX_CATALOG_CONNECTOR_PATH; }

// The HTTPS catalog endpoint on 127.0.0.1:kCatalogPort. Answers the catalog path with the envelope
// set by serve(), or 304 when If-None-Match equals its ETag.
class CatalogServer {
 public:
  CatalogServer(const std::string& certFile, const std::string& keyFile);
  ~CatalogServer();
  CatalogServer(const CatalogServer&) = delete;
  CatalogServer& operator=(const CatalogServer&) = delete;

  // False when the port could not be bound (another process holds it).
  bool listening() const { return listening_; }
  void serve(std::string envelope, std::string etag);
  int hits() const { return hits_; }
  // The If-None-Match header of the latest request; nothing when it had none.
  std::optional<std::string> lastIfNoneMatch() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  bool listening_ = false;
  std::atomic<int> hits_{0};

  // Guards envelope_, etag_ and lastIfNoneMatch_.
  mutable std::mutex mu_;
  std::string envelope_;
  std::string etag_;
  std::optional<std::string> lastIfNoneMatch_;
};

// Writes the stand-in extension into `dir` and returns its path. Launched as the browser with the
// extension page URL, it keeps the URL in `dir`/page-url, reads the job from the bridge into
// `dir`/job.json, then reports "working" and "completed" with kStandInResult.
std::string writeStandInExtension(const std::string& dir);
inline constexpr const char* kStandInResult = R"({"items":[{"title":"red shoes","score":7}]})";

// One request's outcome: every line written before the reply, then the reply.
struct Exchange {
  std::vector<std::string> linesBefore;
  std::string replyLine;
  Json reply;
};

// `serve` of the test connector with HOME set to `home` and the stand-in extension as browser.
class ServeProcess {
 public:
  explicit ServeProcess(const std::string& home);

  void send(const Json& message);
  void notifyInitialized();
  // Sends the request and reads lines until the reply with `id`.
  Exchange request(const std::string& method, const Json& params, int id,
                   std::chrono::milliseconds timeout = 30s);
  // The result of a "tools/call".
  Json callTool(const std::string& name, const Json& arguments, int id);
  // Closes standard input and waits for the exit status.
  int finish();
  std::string stderrText() { return child_->stderrText(); }

 private:
  std::unique_ptr<vdx::test::ChildProcess> child_;
};

}  // namespace vdx::catalogsession

// A scripted HTTPS server on 127.0.0.1 with a throwaway CA, for the catalog download tests.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace vdx::catalog::test {

// Files of a CA and a server certificate for 127.0.0.1 and localhost, made with the openssl
// command in `dir`.
struct TestCertificates {
  std::string caFile, certFile, keyFile;
};
std::optional<TestCertificates> makeTestCertificates(const std::string& dir);

// What the catalog path answers next.
struct ScriptedResponse {
  int status = 200;
  std::string body;
  std::string etag;      // sent as the ETag header when not empty
  std::string location;  // sent as the Location header when not empty
  // When true, the handler waits (until release() or shutdown) before answering at all.
  bool stallBeforeHeaders = false;
  // When true, the headers and the first bytes of the body go out, then the body stalls.
  bool stallInBody = false;
  std::chrono::milliseconds delay{0};  // a plain pause before answering

  static ScriptedResponse withBody(std::string body, std::string etag = "") {
    ScriptedResponse r;
    r.body = std::move(body);
    r.etag = std::move(etag);
    return r;
  }
  static ScriptedResponse withStatus(int status, std::string body = "", std::string location = "") {
    ScriptedResponse r;
    r.status = status;
    r.body = std::move(body);
    r.location = std::move(location);
    return r;
  }
};

class HttpsTestServer {
 public:
  static constexpr const char* kCatalogPath = "/connector/catalog/v1.json";
  static constexpr const char* kOtherPath = "/elsewhere.json";

  explicit HttpsTestServer(const TestCertificates& certs);
  ~HttpsTestServer();

  int port() const { return port_; }
  std::string url(const std::string& path = kCatalogPath) const;

  void respond(ScriptedResponse response);
  int hits() const { return hits_; }
  int otherHits() const { return otherHits_; }
  // The If-None-Match header of the latest request, or nothing when it had none.
  std::optional<std::string> lastIfNoneMatch() const;
  // Ends every stall at once.
  void release();

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> hits_{0};
  std::atomic<int> otherHits_{0};

  // Guards response_, lastIfNoneMatch_ and released_.
  mutable std::mutex mu_;
  std::condition_variable releasedCv_;
  ScriptedResponse response_;
  std::optional<std::string> lastIfNoneMatch_;
  bool released_ = false;
};

}  // namespace vdx::catalog::test

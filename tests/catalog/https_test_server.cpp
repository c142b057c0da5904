// Scripted HTTPS server for the catalog tests, over cpp-httplib's TLS server.
#include "https_test_server.h"

#include <httplib.h>

#include <cstdlib>
#include <fstream>

namespace vdx::catalog::test {

std::optional<TestCertificates> makeTestCertificates(const std::string& dir) {
  TestCertificates certs{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  std::ofstream(dir + "/ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                     "basicConstraints=CA:FALSE\n";
  const std::string quiet = " >/dev/null 2>&1";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string commands[] = {
      "openssl req -x509" + ec + " -keyout " + dir + "/ca.key -out " + certs.caFile +
          " -days 2 -subj /CN=vdx-test-ca -addext basicConstraints=critical,CA:TRUE"
          " -addext keyUsage=critical,keyCertSign,cRLSign",
      "openssl req" + ec + " -keyout " + certs.keyFile + " -out " + dir +
          "/server.csr -subj /CN=127.0.0.1",
      "openssl x509 -req -in " + dir + "/server.csr -CA " + certs.caFile + " -CAkey " + dir +
          "/ca.key -CAcreateserial -out " + certs.certFile + " -days 2 -extfile " + dir +
          "/ext.cnf",
  };
  for (const std::string& command : commands) {
    if (std::system((command + quiet).c_str()) != 0) return std::nullopt;
  }
  return certs;
}

// Both handlers are registered before binding. The server binds to a free loopback port and
// listens on its own thread. The constructor then polls up to 500 × 2 ms for the server to report
// running, and returns even if it never does.
HttpsTestServer::HttpsTestServer(const TestCertificates& certs)
    : server_(std::make_unique<httplib::SSLServer>(certs.certFile.c_str(), certs.keyFile.c_str())) {
  // The scripted response is copied under mu_, so respond() can change it between requests. The
  // If-None-Match header is recorded, or cleared when absent, so lastIfNoneMatch() reflects only
  // the latest catalog request.
  server_->Get(kCatalogPath, [this](const httplib::Request& req, httplib::Response& res) {
    ++hits_;
    ScriptedResponse r;
    {
      std::unique_lock lock(mu_);
      if (req.has_header("If-None-Match")) {
        lastIfNoneMatch_ = req.get_header_value("If-None-Match");
      } else {
        lastIfNoneMatch_.reset();
      }
      r = response_;
      if (r.stallBeforeHeaders) {
        // wait_for releases mu_ while blocked, so release() can take the lock. The stall ends when
        // release() is called or after 10 seconds.
        releasedCv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
      }
    }
    if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
    res.status = r.status;
    if (!r.etag.empty()) res.set_header("ETag", r.etag);
    if (!r.location.empty()) res.set_header("Location", r.location);
    // Announces the full body length but sends only the first 16 bytes, so the body must be at
    // least 16 bytes long. Returning false then aborts the response, leaving the client with a
    // truncated body.
    if (r.stallInBody) {
      res.set_content_provider(r.body.size(), "application/json",
                               [this, body = r.body](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(body.data(), 16);
                                 std::unique_lock lock(mu_);
                                 releasedCv_.wait_for(lock, std::chrono::seconds(10),
                                                      [this] { return released_; });
                                 return false;  // never finish the body
                               });
      return;
    }
    // A 304 reply is sent with no body.
    if (r.status != 304) res.set_content(r.body, "application/json");
  });
  server_->Get(kOtherPath, [this](const httplib::Request&, httplib::Response& res) {
    ++otherHits_;
    res.set_content("{}", "application/json");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// release() runs first, so that handlers blocked in a stall wake up before stop() and join().
// Without it, each stalled handler could hold shutdown for up to 10 seconds.
HttpsTestServer::~HttpsTestServer() {
  release();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpsTestServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsTestServer::respond(ScriptedResponse response) {
  std::lock_guard lock(mu_);
  response_ = std::move(response);
}

std::optional<std::string> HttpsTestServer::lastIfNoneMatch() const {
  std::lock_guard lock(mu_);
  return lastIfNoneMatch_;
}

// released_ is never reset, so every stall that starts after this call ends at once. notify_all is
// called after the lock is dropped, so woken handlers can take mu_ immediately.
void HttpsTestServer::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  releasedCv_.notify_all();
}

}  // namespace vdx::catalog::test

// The loopback bridge over cpp-httplib: host and origin checks, the preflight, the job route,
// the token, and a connection loop of our own without time-outs that close() can cut.
#include "jobs/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <re2/re2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "base/constants.h"
#include "base/json.h"
#include "base/task_pool.h"
#include "base/text.h"
#include "base/thread_start.h"
#include "jobs/wire.h"

namespace vdx::jobs {

namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr std::string_view kJSONContentType = "application/json; charset=utf-8";

// What the handlers of one request tell the connection loop that runs them (same thread).
struct requestNotes {
  bool handled = false;             // a handler of ours saw the request
  bool closeAfterResponse = false;  // some of the request was left unread (or cut short)
  std::string postJobID;            // set by the checks, read by the POST body handler
};
thread_local requestNotes* tlNotes = nullptr;

// A blocking socket stream with a read buffer and no time-outs: a request may take as long as
// its peer likes, and only close() (which shuts the socket down) or the peer ends it.
class connectionStream final : public httplib::Stream {
 public:
  explicit connectionStream(int fd) : fd_(fd) {}

  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }

  // The next bytes read begin a request.
  void startRequest() { atRequestStart_ = true; }

  ssize_t read(char* ptr, size_t size) override {
    if (atRequestStart_) {
      atRequestStart_ = false;
      if (!standInForUnknownMethod()) return -1;
    }
    if (pos_ == len_) {
      // The peer may be waiting for what we wrote (an interim "100 Continue") before it sends.
      if (!flush()) return -1;
      if (size >= sizeof buf_) return recvSome(ptr, size);
      ssize_t n = recvSome(buf_, sizeof buf_);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  // Collected and sent by flush(): the library writes an answer's head and body separately, and
  // two small sends per answer cost a delayed-acknowledgement wait on keep-alive connections.
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    if (out_.size() >= kFlushAt && !flush()) return -1;
    return static_cast<ssize_t>(size);
  }

  // Sends everything written so far; false when the peer is gone.
  bool flush() {
    int flags = 0;
#ifdef MSG_NOSIGNAL
    flags = MSG_NOSIGNAL;  // a vanished peer is an error result, not a SIGPIPE
#endif
    size_t sent = 0;
    while (sent < out_.size()) {
      ssize_t n = ::send(fd_, out_.data() + sent, out_.size() - sent, flags);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        out_.clear();
        return false;
      }
      sent += static_cast<size_t>(n);
    }
    out_.clear();
    return true;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    addressOf(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    addressOf(::getsockname, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  ssize_t recvSome(char* ptr, size_t size) {
    for (;;) {
      ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  // The HTTP library refuses a request whose method it does not know (its own ten, upper case)
  // with a bare 400, before any handler runs. Every method but OPTIONS, GET and POST is answered
  // alike here (Host and Origin, route, token, then 405), so a well-formed method the library
  // does not know ("FOO", "get", "options") is read as PUT, which takes exactly that path.
  // Reads until the request line's first space is buffered; false when the peer is gone.
  // Empty lines before a request line are skipped, as RFC 9112 asks of a server.
  bool standInForUnknownMethod() {
    if (!flush()) return false;
    const char* space = nullptr;
    for (;;) {
      while (pos_ < len_ && (buf_[pos_] == '\r' || buf_[pos_] == '\n')) ++pos_;
      space = static_cast<const char*>(std::memchr(buf_ + pos_, ' ', len_ - pos_));
      if (space != nullptr || std::memchr(buf_ + pos_, '\n', len_ - pos_) != nullptr) break;
      if (pos_ > 0) {
        std::memmove(buf_, buf_ + pos_, len_ - pos_);
        len_ -= pos_;
        pos_ = 0;
      }
      if (len_ == sizeof buf_) return true;  // no method this long: the library refuses it
      ssize_t n = recvSome(buf_ + len_, sizeof buf_ - len_);
      if (n < 0) return false;
      if (n == 0) return true;  // the library reads the end of the stream itself
      len_ += static_cast<size_t>(n);
    }
    if (space == nullptr) return true;
    const std::string_view method(buf_ + pos_, static_cast<size_t>(space - (buf_ + pos_)));
    if (!isUnknownMethodToken(method)) return true;
    constexpr std::string_view kStandIn = "PUT";
    if (method.size() >= kStandIn.size()) {
      pos_ += method.size() - kStandIn.size();
    } else {
      const size_t grow = kStandIn.size() - method.size();
      if (pos_ < grow) {
        if (len_ - pos_ + grow > sizeof buf_) return true;
        std::memmove(buf_ + grow, buf_ + pos_, len_ - pos_);
        len_ = len_ - pos_ + grow;
        pos_ = grow;
      }
      pos_ -= grow;
    }
    std::memcpy(buf_ + pos_, kStandIn.data(), kStandIn.size());
    return true;
  }

  // An HTTP method token (RFC 9110) that the library does not accept.
  static bool isUnknownMethodToken(std::string_view method) {
    static constexpr std::string_view kKnown[] = {"GET",     "HEAD",    "POST",  "PUT",   "DELETE",
                                                  "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
    if (method.empty() || std::ranges::find(kKnown, method) != std::end(kKnown)) return false;
    return std::ranges::all_of(method, [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
             std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
  }

  template <class Fn>
  void addressOf(Fn fn, std::string& ip, int& port) const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (fn(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) {
      return;
    }
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) != nullptr) ip = text;
    port = ntohs(addr.sin_port);
  }

  static constexpr size_t kFlushAt = size_t{64} * 1024;
  int fd_;
  std::string out_;      // written, not yet sent
  char buf_[4096] = {};  // only bytes from pos_ to len_ are ever read
  size_t pos_ = 0;
  size_t len_ = 0;
  bool atRequestStart_ = false;
};

// Connections are served on an elastic pool: one thread per open connection, reused when idle,
// so idle keep-alive connections (which we never time out) cannot take the threads that new
// requests need, as a fixed pool of worker threads would let them.
class elasticQueue final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { pool_.submit(std::move(fn)); }
  void shutdown() override { pool_.waitIdle(); }

 private:
  TaskPool pool_;
};

// The sockets of open connections, so that close() can cut them all at once. Only the thread
// that serves a connection closes its descriptor; close() only shuts sockets down, so a
// descriptor number is never touched after it has been reused.
class connectionRegistry {
 public:
  // False once closing: the caller must drop the connection at once.
  bool add(int fd) {
    std::lock_guard lock(mu_);
    if (closing_) return false;
    open_.insert(fd);
    return true;
  }
  void remove(int fd) {
    std::lock_guard lock(mu_);
    open_.erase(fd);
  }
  void shutdownAll() {
    std::lock_guard lock(mu_);
    closing_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  std::mutex mu_;  // guards open_ and closing_
  std::set<int> open_;
  bool closing_ = false;
};

// Before closing a connection whose request body was not read to its end, stop sending and
// read what the peer still sends for a short while: closing with unread data makes the kernel
// reset the connection, which can destroy the answer before the peer has read it.
void closeWriteAndDrain(int fd) {
  ::shutdown(fd, SHUT_WR);
  constexpr size_t kMaxDrainBytes = 4 << 20;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  char buf[16384];
  size_t drained = 0;
  while (drained < kMaxDrainBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

void setCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// cpp-httplib's server with our own connection loop in place of its time-limited, count-limited
// keep-alive loop.
class bridgeHTTPServer final : public httplib::Server {
 public:
  explicit bridgeHTTPServer(connectionRegistry& connections) : connections_(connections) {}

  // Browsers started later must not inherit the listening socket. The library listens with a
  // backlog of 5, with which a burst of connections waits for SYN retransmissions (seconds);
  // listening again only raises the backlog.
  void prepareListener() {
    setCloseOnExec(svr_sock_.load());
    ::listen(svr_sock_.load(), SOMAXCONN);
  }

  void serveConnection(int sock) { process_and_close_socket(sock); }

  // Closes the bound socket of a server whose accept loop never ran.
  void closeListener() { ::close(svr_sock_.exchange(INVALID_SOCKET)); }

 private:
  // The library's (private, virtual) per-connection entry point: every accepted socket comes
  // here on a pool thread. Requests are parsed and answered by the library's process_request.
  bool process_and_close_socket(socket_t sock) override {
    if (!connections_.add(sock)) {
      ::close(sock);
      return false;
    }
    setCloseOnExec(sock);
    // The library may have put receive and send time-outs on the socket; we want none.
    timeval none{};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    // Answers go out whole in one send; nothing is gained by holding back a small segment.
    int noDelay = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
#ifdef SO_NOSIGPIPE
    int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    connectionStream stream(sock);
    requestNotes notes;
    tlNotes = &notes;
    for (;;) {
      notes = requestNotes{};
      stream.startRequest();
      bool connectionClosed = false;
      bool ok = process_request(stream, false, connectionClosed, {});
      // A request the library cannot parse (a line or header over its limits, a broken request
      // line) it answers itself, 400 or 414, before any handler runs. Where that request ends
      // is unknown, so its rest must not be read as further requests: the connection ends.
      if (ok && !notes.handled) notes.closeAfterResponse = true;
      if (!stream.flush() || !ok || connectionClosed || notes.closeAfterResponse) break;
    }
    tlNotes = nullptr;
    if (notes.closeAfterResponse) closeWriteAndDrain(sock);
    connections_.remove(sock);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
  }

  connectionRegistry& connections_;
};

// The request carries a body (or says it does) that the handlers may leave unread.
bool declaresBody(const Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

// Ends the connection after this answer and says so in the answer ("Connection: close"). The
// request object is the library's own mutable one, handed to handlers by const reference.
void closeAfterResponse(const Request& req) {
  if (tlNotes != nullptr) tlNotes->closeAfterResponse = true;
  auto& mutableRequest = const_cast<Request&>(req);
  mutableRequest.headers.erase("Connection");
  mutableRequest.headers.emplace("Connection", "close");
}

void writeJSON(Response& res, int status, const Json& value, const std::string& allowedOrigin) {
  res.status = status;
  res.headers.clear();
  res.set_header("Cache-Control", "no-store");
  res.set_header("Access-Control-Allow-Origin", allowedOrigin);
  res.set_header("Vary", "Origin");
  res.set_content(jsonString(value), std::string(kJSONContentType));
}

Json errorBody(std::string_view code) { return Json{{"error", code}}; }

// Parses a Content-Length that consists of decimal digits only.
std::optional<uint64_t> contentLength(const Request& req) {
  const std::string text = req.get_header_value("Content-Length");
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

struct loopbackServer::impl {
  impl(jobStore& s, std::string id) : store(s), extID(std::move(id)) {}

  HandlerResponse handle(const Request& req, Response& res);
  void handlePost(const Request& req, Response& res, const httplib::ContentReader& reader);
  std::string allowedOrigin() const { return std::string(kExtensionOriginPrefix) + extID; }

  jobStore& store;
  const std::string extID;
  std::atomic<int> port{0};
  connectionRegistry connections;

  std::mutex lifecycleMu;  // guards server, serveThread, closed; start() and close() hold it
  std::unique_ptr<bridgeHTTPServer> server;
  std::thread serveThread;
  std::atomic<bool> serveEnded{false};
  std::atomic<bool> closing{false};
  bool closed = false;
};

HandlerResponse loopbackServer::impl::handle(const Request& req, Response& res) {
  static const RE2 kJobRoute("^/v1/jobs/((?:rk|ag)_[a-f0-9]+)$");
  if (tlNotes != nullptr) tlNotes->handled = true;
  // Ranges are never applied to our answers.
  const_cast<Request&>(req).ranges.clear();

  const std::string origin = allowedOrigin();
  const std::string expectedHost = "127.0.0.1:" + std::to_string(port.load());
  const std::string requestOrigin = req.get_header_value("Origin");
  if (req.get_header_value("Host") != expectedHost ||
      (!requestOrigin.empty() && requestOrigin != origin)) {
    if (declaresBody(req)) closeAfterResponse(req);
    writeJSON(res, 403, errorBody("forbidden"), origin);
    return HandlerResponse::Handled;
  }

  if (req.method == "OPTIONS") {
    if (declaresBody(req)) closeAfterResponse(req);
    res.status = 204;
    res.headers.clear();
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Headers", "Content-Type, X-VDX-MCP-Token");
    res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    res.set_header("Access-Control-Allow-Private-Network", "true");
    res.set_header("Access-Control-Max-Age", "600");
    res.set_header("Vary", "Origin");
    return HandlerResponse::Handled;
  }

  std::string id;
  if (!RE2::FullMatch(re2::StringPiece(req.path.data(), req.path.size()), kJobRoute, &id)) {
    if (declaresBody(req)) closeAfterResponse(req);
    writeJSON(res, 404, errorBody("not_found"), origin);
    return HandlerResponse::Handled;
  }

  if (!store.authenticate(id, req.get_header_value("X-VDX-MCP-Token"))) {
    if (declaresBody(req)) closeAfterResponse(req);
    writeJSON(res, 401, errorBody("unauthorized"), origin);
    return HandlerResponse::Handled;
  }

  if (req.method == "GET") {
    if (declaresBody(req)) closeAfterResponse(req);
    std::optional<Json> view = store.state(id);
    if (!view) {
      writeJSON(res, 401, errorBody("unauthorized"), origin);
    } else {
      writeJSON(res, 200, *view, origin);
    }
    return HandlerResponse::Handled;
  }

  if (req.method == "POST" && tlNotes != nullptr) {
    // The library reads nothing of a body before routing; the POST handler reads it through a
    // content reader so that the size limit is ours.
    tlNotes->postJobID = id;
    return HandlerResponse::Unhandled;
  }

  if (declaresBody(req)) closeAfterResponse(req);
  writeJSON(res, 405, errorBody("method_not_allowed"), origin);
  return HandlerResponse::Handled;
}

void loopbackServer::impl::handlePost(const Request& req, Response& res,
                                      const httplib::ContentReader& reader) {
  const std::string origin = allowedOrigin();
  if (tlNotes == nullptr || tlNotes->postJobID.empty()) {
    closeAfterResponse(req);
    writeJSON(res, 404, errorBody("not_found"), origin);
    return;
  }
  const std::string id = tlNotes->postJobID;

  std::string body;
  bool readable = true;
  if (req.has_header("Transfer-Encoding")) {
    readable = toLowerASCII(req.get_header_value("Transfer-Encoding")) == "chunked";
  } else if (req.has_header("Content-Length")) {
    readable = contentLength(req).has_value();
  }
  if (readable && declaresBody(req)) {
    // The body is taken as raw bytes: no multipart parsing, no decompression by the library.
    auto& mutableRequest = const_cast<Request&>(req);
    mutableRequest.headers.erase("Content-Type");
    mutableRequest.headers.erase("Content-Encoding");
    bool tooLarge = false;
    readable = reader([&](const char* data, size_t size) {
      if (size > kMaxBridgeBodyBytes - body.size()) {
        tooLarge = true;
        return false;
      }
      body.append(data, size);
      return true;
    });
    readable = readable && !tooLarge;
  }
  if (!readable) {
    closeAfterResponse(req);
    writeJSON(res, 400, errorBody("invalid_json"), origin);
    return;
  }

  Json changes;  // null: no changes
  std::string_view text = trimUnicode(body);
  if (!text.empty()) {
    Result<Json> parsed = parseJSON(text);
    if (!parsed || !(parsed->is_object() || parsed->is_null())) {
      writeJSON(res, 400, errorBody("invalid_json"), origin);
      return;
    }
    changes = std::move(*parsed);
  }
  store.update(id, changes);
  std::optional<Json> view = store.state(id);
  if (!view) {
    writeJSON(res, 401, errorBody("unauthorized"), origin);
    return;
  }
  writeJSON(res, 200, *view, origin);
}

loopbackServer::loopbackServer(jobStore& store, std::string extID)
    : impl_(std::make_unique<impl>(store, std::move(extID))) {}

loopbackServer::~loopbackServer() { (void)close(); }

int loopbackServer::port() const { return impl_->port.load(); }

Result<int> loopbackServer::start() {
  impl& s = *impl_;
  std::lock_guard lock(s.lifecycleMu);
  if (s.server) return s.port.load();

  auto server = std::make_unique<bridgeHTTPServer>(s.connections);
  server->new_task_queue = [] { return new elasticQueue; };
  // Wake the accept loop now and then, so that stop() ends it even where shutting a listening
  // socket down does not interrupt a blocked accept.
  server->set_idle_interval(0, 100000);
  server->set_pre_routing_handler(
      [&s](const Request& req, Response& res) { return s.handle(req, res); });
  // Headers the library adds on its own that would not be true of this server: it never times
  // out or counts keep-alive connections, serves no ranges, and a 204 carries no length.
  server->set_post_routing_handler([](const Request&, Response& res) {
    res.headers.erase("Keep-Alive");
    res.headers.erase("Accept-Ranges");
    if (res.status == 204) res.headers.erase("Content-Length");
  });
  server->Post(".*", [&s](const Request& req, Response& res, const httplib::ContentReader& reader) {
    s.handlePost(req, res, reader);
  });

  errno = 0;
  int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    int err = errno;
    return fail("listen tcp 127.0.0.1:0: " +
                std::string(err != 0 ? std::strerror(err) : "cannot bind"));
  }
  server->prepareListener();
  s.port = port;
  s.server = std::move(server);
  Result<std::thread> serving = startThread([&s] {
    bool ok = s.server->listen_after_bind();
    int err = errno;
    if (!ok && !s.closing.load()) {
      std::string line = std::string(kServeLogPrefix) +
                         "loopback: " + (err != 0 ? std::strerror(err) : "serving stopped") + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    s.serveEnded = true;
  });
  if (!serving) {
    // No thread to serve on (a process or memory limit): the start fails like a bind would.
    s.server->closeListener();
    s.server.reset();
    s.port = 0;
    return fail("loopback: " + serving.error().message);
  }
  s.serveThread = std::move(*serving);
  // Return once the accept loop runs, so that close() right after start() can stop it.
  while (!s.server->is_running() && !s.serveEnded.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port;
}

void loopbackServer::serveConnection(int fd) {
  bridgeHTTPServer* server = nullptr;
  {
    std::lock_guard lock(impl_->lifecycleMu);
    if (!impl_->closed) server = impl_->server.get();
  }
  if (server == nullptr) {
    ::close(fd);
    return;
  }
  // A close() from here on cuts the connection through the registry, as for accepted ones.
  server->serveConnection(fd);
}

Status loopbackServer::close() {
  impl& s = *impl_;
  std::lock_guard lock(s.lifecycleMu);
  if (!s.server || s.closed) return {};
  s.closed = true;
  s.closing = true;
  s.connections.shutdownAll();
  s.server->stop();
  if (s.serveThread.joinable()) s.serveThread.join();
  return {};
}

}  // namespace vdx::jobs

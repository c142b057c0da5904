// MCP input lines through the session's decoding and the real dispatcher of one long-lived
// server, job tools included: a signed catalog in a temporary home offers a feature tool and the
// capability tool, and the "browser" is /bin/true, so starts open (and the bridge runs) for real.
//
// Inputs may name the jobs started so far: "@RK@" and "@AG@" stand for the latest keyword-rank
// and feature job ids, "@AT@" for the latest "updated_at" seen. Long polls are cut to at most
// 2 ms (the wait the arguments ask for is still read by the real code first), and every 64th
// input ends the open job the way the extension would, so that later starts are not all busy.
// Every 4096 inputs the server is built afresh: a session keeps every job it started (and each
// start looks at them all), so over a long run the store would grow without bound.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/process.h"
#include "base/text.h"
#include "catalog/catalog_envelope.h"
#include "catalog/catalog_manager.h"
#include "mcp/job_arguments.h"
#include "mcp/limits.h"
#include "mcp/line_reader.h"
#include "mcp/mcp_server.h"
#include "scratch_dir.h"

namespace {

vdx::mcp::mcpServer* gServer = nullptr;
int gIn = -1;
int gOut = -1;
std::string gLastRK = "rk_00000000000000000000000000000000";
std::string gLastAG = "ag_00000000000000000000000000000000";
std::string gLastUpdatedAt = "2026-01-01T00:00:00Z";
unsigned long gInputs = 0;
constexpr size_t kReadChunkBytes = 512;
std::string gHome;

void check(bool condition) {
  if (!condition) std::abort();
}

const char kPayload[] =
    R"({"format_version":1,"catalog_version":3,"min_connector_version":"0.5.0","tools":[)"
    R"({"name":"get_connector_capabilities","version":"1.0.0",)"
    R"("description":"Reports what this connector can do.","executor":"connector.capabilities.v1",)"
    R"("input_schema":{"type":"object","additionalProperties":false}},)"
    R"({"name":"listing_audit","version":"1.2.0","description":"Audits a product listing page.",)"
    R"("executor":"extension.feature.v1","min_extension_version":"2.1.0",)"
    R"("input_schema":{"type":"object","additionalProperties":false,"properties":{)"
    R"("asin":{"type":"string","maxLength":10},)"
    R"("market":{"type":"string","maxLength":2,"enum":["us","de","uk"]},)"
    R"("pages":{"type":"integer","minimum":1,"maximum":5},)"
    R"("deep":{"type":"boolean"},)"
    R"("keywords":{"type":"array","items":{"type":"string","maxLength":20},"maxItems":3}},)"
    R"("required":["asin"]}}]})";

// A home whose catalog cache holds kPayload signed with a key made here.
std::unique_ptr<vdx::catalog::catalogManager> signedCatalog(const std::string& home) {
  auto keys = vdx::ed25519GenerateKeyPair();
  check(keys.has_value());
  auto signature = vdx::ed25519Sign(kPayload, keys->secretKey);
  check(signature.has_value());
  vdx::catalog::catalogCache cache{"\"v3\"", {kPayload, vdx::base64Encode(*signature)}};
  std::string path = vdx::catalog::catalogCachePath(home);
  check(vdx::makeDirectories(vdx::parentPath(path), 0700).has_value());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0 && vdx::writeAll(fd, vdx::catalog::encodeCache(cache)).has_value());
  ::close(fd);

  vdx::catalog::catalogSettings settings;
  // Not https: every refresh stops at the origin check, before any network access.
  settings.endpoint = "http://127.0.0.1:9/connector-catalog.json";
  settings.allowedHost = "127.0.0.1";
  settings.publicKey = vdx::base64Encode(keys->publicKey);
  auto manager = std::make_unique<vdx::catalog::catalogManager>(home, settings);
  check(manager->lookup("listing_audit").has_value());
  return manager;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Keeps the wait the real code reads from the arguments of a "get" tool, shrunk to 0..2 ms.
void shortenPoll(vdx::Json& message) {
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  std::string tool = vdx::memberString(*params, "name");
  if (tool != "get_keyword_rank_check" && tool != "get_vendrix_job") return;
  auto arguments = params->find("arguments");
  if (arguments == params->end() || !arguments->is_object()) return;
  (*arguments)["wait_ms"] = vdx::mcp::pollWaitMilliseconds(*arguments) % 3;
}

void rewind(int fd, std::string_view data) {
  check(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0);
  check(vdx::writeAll(fd, data).has_value());
  check(::lseek(fd, 0, SEEK_SET) == 0);
}

std::string readAll(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Every line written is one compact, HTML-safe JSON-RPC message; tool results have their three
// members. Job ids and times seen are kept for later inputs.
void checkOutput(const std::string& out) {
  check(out.empty() || out.back() == '\n');
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    std::string_view line(out.data() + start, end - start);
    start = end + 1;
    check(line.find_first_of("<>&") == std::string_view::npos);
    auto message = vdx::parseJSON(line);
    check(message && message->is_object() && message->value("jsonrpc", "") == "2.0");
    auto result = message->find("result");
    if (result == message->end() || !result->is_object()) continue;
    auto content = result->find("structuredContent");
    if (content == result->end()) continue;
    check(result->contains("content") && result->contains("isError"));
    std::string id = vdx::memberString(*content, "job_id");
    if (id.starts_with("rk_")) gLastRK = id;
    if (id.starts_with("ag_")) gLastAG = id;
    std::string updatedAt = vdx::memberString(*content, "updated_at");
    if (!updatedAt.empty()) gLastUpdatedAt = updatedAt;
  }
}

// What the extension would do in the end: report a final status for the open jobs.
void finishJobs() {
  for (const auto& id : {gLastRK, gLastAG}) {
    gServer->store().update(id, vdx::Json{{"status", "completed"}, {"result", {{"rows", 0}}}});
  }
}

// A new server around a new catalog manager for the same home.
void startServer() {
  delete gServer;  // stops its timers and closes its bridge
  gServer = new vdx::mcp::mcpServer(signedCatalog(gHome), gOut);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = makeScratchDir("mcp");
  gHome = dir;
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("VDX_BROWSER_PATH", "/bin/true", 1);
  ::unsetenv("VDX_EXTENSION_ID");
  gIn = ::memfd_create("mcp-in", MFD_CLOEXEC);
  gOut = ::memfd_create("mcp-out", MFD_CLOEXEC);
  check(gIn >= 0 && gOut >= 0);
  // Its bridge, timers and jobs carry over from input to input.
  startServer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  replaceAll(input, "@RK@", gLastRK);
  replaceAll(input, "@AG@", gLastAG);
  replaceAll(input, "@AT@", gLastUpdatedAt);
  rewind(gIn, input);
  rewind(gOut, "");

  // The reading task's loop, with each request run at once instead of on a task of its own.
  // Reads are small so that lines also arrive split across them; a reader of the session's
  // size would allocate and free 64 KiB on every input, which ASan made the larger cost.
  vdx::mcp::lineReader reader(gIn, vdx::mcp::kMaxLineBytes, kReadChunkBytes);
  for (;;) {
    auto line = reader.next();
    if (!line || !*line) break;
    std::string_view text = vdx::trimUnicode(**line);
    if (text.empty()) continue;
    auto message = vdx::parseJSON(text);
    if (!message || !message->is_object()) continue;
    shortenPoll(*message);
    gServer->handle(*message);
  }
  checkOutput(readAll(gOut));
  if (++gInputs % 64 == 0) finishJobs();
  if (gInputs % 4096 == 0) startServer();
  return 0;
}

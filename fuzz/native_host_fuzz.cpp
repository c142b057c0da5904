// A native messaging byte stream through the host's message loop, with the agent files in a
// temporary home that is put back to the same start state before every input.
//
// The self-test behind the "doctor" and "start_mcp" actions starts the connector as a child
// process; a fuzzer cannot afford a process per input, so this target links its own runDoctor
// (below) in place of the real one: it builds the report of the same shape from the agents'
// state and an MCP check that reports it was not run.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agents/inspect_agent.h"
#include "base/constants.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/process.h"
#include "build_config.h"
#include "doctor/doctor.h"
#include "doctor/report.h"
#include "nativehost/native_host.h"
#include "nativehost/native_protocol.h"
#include "scratch_dir.h"

namespace vdx::doctor {

OrderedJson runDoctor(const std::string& executable, const std::string& home) {
  auto states = agents::listAgents(home, executable);
  return withSortedKeys(OrderedJson{
      {"ok", false},
      {"connector_version", kConnectorVersion},
      {"publisher", build::kPublisherDomain},
      {"native_host", kNativeHostName},
      {"extension_id", extensionID()},
      {"mcp", OrderedJson{{"error", "not run by the fuzz target"}, {"ok", false}}},
      {"agents", agentStatesJSON(states)},
      {"configured_agent_count", configuredAgentCount(states)},
  });
}

}  // namespace vdx::doctor

namespace {

std::string gHome;
std::string gExecutable;
// How many entries the home and .codex directories hold after the reset; -1 before it.
int gHomeEntries = -1;
int gCodexEntries = -1;
int gIn = -1;
int gOut = -1;

void check(bool condition) {
  if (!condition) std::abort();
}

void writeWhole(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0 && vdx::writeAll(fd, data).has_value());
  ::close(fd);
}

int entryCount(const std::string& dir) {
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return -1;
  int count = 0;
  while (::readdir(listing) != nullptr) ++count;
  ::closedir(listing);
  return count;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// The same agent files before every input (put back after any input that changed them): one Codex
// file with a hand-written table, one Claude file with other servers, no Cursor directory, no
// skills, no backups.
void resetHome() {
  ::nftw(gHome.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  check(vdx::makeDirectories(gHome + "/.codex", 0700).has_value());
  check(vdx::makeDirectories(gHome + "/bin", 0700).has_value());
  writeWhole(
      gHome + "/.codex/config.toml",
      "model = \"o3\"\n\n[mcp_servers.velmora]\ncommand = \"/old/path\"\n\n[other]\nx = 1\n");
  writeWhole(gHome + "/.claude.json", "{\"mcpServers\":{\"other\":{\"command\":\"x\"}},\"n\":1}\n");
  writeWhole(gExecutable, "#!/bin/sh\n");
  ::chmod(gExecutable.c_str(), 0755);
  gHomeEntries = entryCount(gHome);
  gCodexEntries = entryCount(gHome + "/.codex");
}

// Only "configure" writes, and from the start state it always adds an entry to one of the two
// directories (a backup of the Codex or Claude file, the .cursor or .claude directory), so an
// input that left both counts alone changed nothing.
bool homeChanged() {
  return gHomeEntries < 0 || entryCount(gHome) != gHomeEntries ||
         entryCount(gHome + "/.codex") != gCodexEntries;
}

std::string readAll(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

void rewind(int fd, std::string_view data) {
  check(::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0);
  check(vdx::writeAll(fd, data).has_value());
  check(::lseek(fd, 0, SEEK_SET) == 0);
}

// Every reply is one whole frame holding a compact, HTML-safe JSON object with "ok".
void checkReplies(const std::string& out) {
  size_t at = 0;
  while (at < out.size()) {
    check(out.size() - at >= vdx::nativehost::kNativeHeaderBytes);
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(out[at + i]);
    at += vdx::nativehost::kNativeHeaderBytes;
    check(length <= vdx::nativehost::kMaxNativeMessageBytes && out.size() - at >= length);
    std::string_view body(out.data() + at, length);
    check(body.find_first_of("<>&\n") == std::string_view::npos);
    auto reply = vdx::parseJSON(body);
    check(reply && reply->is_object() && reply->contains("ok"));
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = makeScratchDir("native");
  gHome = dir;
  gExecutable = gHome + "/bin/vdx-agent-connector";
  gIn = ::memfd_create("native-in", MFD_CLOEXEC);
  gOut = ::memfd_create("native-out", MFD_CLOEXEC);
  check(gIn >= 0 && gOut >= 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (homeChanged()) resetHome();
  rewind(gIn, std::string_view(reinterpret_cast<const char*>(data), size));
  rewind(gOut, "");
  (void)vdx::nativehost::serveNativeMessages(gIn, gOut, gHome, gExecutable);
  checkReplies(readAll(gOut));
  return 0;
}

// The JSON agents' read-modify-write over any existing file: configure, inspect and remove the
// connector's entry in a temporary home made once. The first input byte chooses the agent.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_paths.h"
#include "agents/backup_file.h"
#include "agents/inspect_agent.h"
#include "agents/json_agent.h"
#include "agents/json_config.h"
#include "agents/remove_agent.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/process.h"
#include "scratch_dir.h"

namespace {

std::string gHome;
std::string gExecutable;

void check(bool condition) {
  if (!condition) std::abort();
}

void writeWhole(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  check(fd >= 0 && vdx::writeAll(fd, data).has_value());
  ::close(fd);
}

// The backups and leftovers next to `file`, by full path.
std::vector<std::string> siblingsOf(const std::string& file) {
  std::vector<std::string> found;
  std::string dir = vdx::parentPath(file);
  std::string name = file.substr(dir.size() + 1);
  DIR* listing = ::opendir(dir.c_str());
  check(listing != nullptr);
  while (dirent* entry = ::readdir(listing)) {
    std::string other = entry->d_name;
    if (other != name && other.starts_with(name + ".")) found.push_back(vdx::joinPath(dir, other));
  }
  ::closedir(listing);
  return found;
}

void clearSiblings(const std::string& file) {
  for (const auto& path : siblingsOf(file)) ::unlink(path.c_str());
}

vdx::Json readDocument(const std::string& path) {
  auto text = vdx::readFile(path);
  check(text.has_value());
  auto document = vdx::parseJSON(*text);
  check(document && document->is_object());
  return *document;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = makeScratchDir("agent");
  gHome = dir;
  check(vdx::makeDirectories(gHome + "/.cursor", 0700).has_value());
  check(vdx::makeDirectories(gHome + "/bin", 0700).has_value());
  // A real file, so that inspection can resolve the configured command to it.
  gExecutable = gHome + "/bin/vdx-agent-connector";
  writeWhole(gExecutable, "#!/bin/sh\n");
  ::chmod(gExecutable.c_str(), 0755);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string agent = (data[0] & 1) ? "cursor" : "claude";
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string file = vdx::agents::agentPaths(gHome).at(agent);
  writeWhole(file, content);

  auto before = vdx::agents::readJSONConfig(file);
  auto configured = vdx::agents::configureJSONAgent(file, gExecutable, agent);
  check(configured.has_value() == before.has_value());
  if (!configured) {
    // Refused: the file is as it was and no backup was made.
    check(vdx::readFile(file).value_or("") == content);
    check(siblingsOf(file).empty());
    (void)vdx::agents::inspectAgent(agent, gHome, gExecutable);
    (void)vdx::agents::removeAgent(agent, gHome);
    clearSiblings(file);
    return 0;
  }

  // The backup holds the old bytes; the new document is the old one with the entry set.
  check(configured->has_value() && vdx::readFile(**configured).value_or("") == content);
  vdx::Json expected = *before;
  if (!expected["mcpServers"].is_object()) expected["mcpServers"] = vdx::Json::object();
  expected["mcpServers"]["velmora"] = vdx::agents::jsonServerEntry(gExecutable, agent);
  vdx::Json written = readDocument(file);
  check(written == expected);
  check(vdx::readFile(file).value_or("") == vdx::jsonDocumentText(written).value_or(""));

  auto state = vdx::agents::inspectAgent(agent, gHome, gExecutable);
  check(state.Configured && state.Error.empty());

  auto removed = vdx::agents::removeAgent(agent, gHome);
  check(removed && removed->Removed);
  vdx::Json left = readDocument(file);
  expected["mcpServers"].erase("velmora");
  check(left == expected);
  check(!vdx::agents::inspectAgent(agent, gHome, gExecutable).Configured);

  clearSiblings(file);
  return 0;
}

// configuredExecutableMatches over realpath and stat.
#include "agents/executable_match.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <optional>

namespace vdx::agents {
namespace {

// With a null buffer, realpath allocates the result, which is copied and then freed. Any failure,
// including a missing file or a dangling link, gives nothing.
std::optional<std::string> resolveLinks(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

}  // namespace

bool configuredExecutableMatches(const std::string& configured, const std::string& executable) {
  // A bare name or relative path is refused before resolving, because realpath would resolve it
  // against this process's current directory.
  if (configured.empty() || configured.front() != '/') return false;
  auto configuredPath = resolveLinks(configured);
  auto executablePath = resolveLinks(executable);
  if (!configuredPath || !executablePath) return false;
  struct stat st;
  // Equal resolved paths alone would also accept a directory; this check requires a regular file.
  if (::stat(configuredPath->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return *configuredPath == *executablePath;
}

}  // namespace vdx::agents

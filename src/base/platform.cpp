// The executable's path, the home directory and the two environment settings.
#include "base/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "base/constants.h"

namespace vdx {

Result<std::string> executablePath() {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1);
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return fail("cannot determine executable path");
  char resolved[PATH_MAX];
  if (!realpath(buf.data(), resolved)) return std::unexpected(Error::fromErrno(buf.data(), errno));
  return std::string(resolved);
#else
  char resolved[PATH_MAX];
  if (!realpath("/proc/self/exe", resolved)) {
    return std::unexpected(Error::fromErrno("/proc/self/exe", errno));
  }
  return std::string(resolved);
#endif
}

// Only the environment says where home is: a missing or empty HOME is an error rather than a
// guess from the user database, so that no command writes to a home the user did not name.
Result<std::string> homeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home);
  return fail("$HOME is not defined");
}

std::string extensionID() {
  const char* id = std::getenv("VDX_EXTENSION_ID");
  if (id && *id) return id;
  return std::string(kDefaultExtensionID);
}

std::string extensionOrigin() { return std::string(kExtensionOriginPrefix) + extensionID(); }

std::string browserPathOverride() {
  const char* path = std::getenv("VDX_BROWSER_PATH");
  return path ? std::string(path) : std::string();
}

}  // namespace vdx

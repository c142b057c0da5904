// The native messaging host and the install and registration commands.
#include "cmd/connector/commands.h"

namespace vdx::cli {

Status nativeHostCommand(const std::string&) { return fail("native-host is not available in this build"); }
Status installCommand(const CommandContext&) { return fail("install is not available in this build"); }
Status installNativeHostCommand(const CommandContext&, const std::string&) {
  return fail("install-native-host is not available in this build");
}
Status uninstallNativeHostCommand(const CommandContext&) {
  return fail("uninstall-native-host is not available in this build");
}

}  // namespace vdx::cli

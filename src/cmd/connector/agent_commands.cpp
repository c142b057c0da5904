// `status`, `detect`, `configure` and `uninstall-config`.
#include "cmd/connector/commands.h"

namespace vdx::cli {

Status statusCommand(const CommandContext&) { return fail("status is not available in this build"); }
Status configureCommand(const CommandContext&, const std::vector<std::string>&) {
  return fail("configure is not available in this build");
}
Status uninstallConfigCommand(const CommandContext&, const std::vector<std::string>&) {
  return fail("uninstall-config is not available in this build");
}

}  // namespace vdx::cli

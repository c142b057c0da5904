// The native messaging host and the install and registration commands.
#include "base/json.h"
#include "cmd/connector/commands.h"
#include "nativehost/install.h"
#include "nativehost/native_host.h"

namespace vdx::cli {
namespace {

// A failed nativehost call is passed on without printing anything, so mainExitCode writes the
// error document. Only a successful result is printed.
Status printResult(const Result<Json>& result) {
  if (!result) return std::unexpected(result.error());
  return writeJSON(*result, true);
}

}  // namespace

// `origin` is the browser-supplied argument, or empty text when `native-host` had none; it is
// passed on unchanged.
Status nativeHostCommand(const std::string& origin) { return nativehost::runNativeHost(origin); }

Status installCommand(const CommandContext& ctx) {
  return printResult(nativehost::installLocal(ctx.executable, ctx.home));
}

Status installNativeHostCommand(const CommandContext& ctx, const std::string& launcher) {
  return printResult(nativehost::installNativeHost(ctx.home, launcher));
}

Status uninstallNativeHostCommand(const CommandContext& ctx) {
  return printResult(nativehost::uninstallNativeHost(ctx.home));
}

}  // namespace vdx::cli

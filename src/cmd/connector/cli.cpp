// runCLI: resolves the executable and the home directory, then dispatches by a table.
#include "cmd/connector/cli.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>

#include "agents/supported_agents.h"
#include "base/constants.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/platform.h"
#include "base/process.h"
#include "build_config.h"
#include "cmd/connector/commands.h"

namespace vdx::cli {
namespace {

// This message is returned for any `serve` arguments that match neither accepted form.
constexpr std::string_view kServeUsage = "serve accepts only --agent codex|claude|cursor";

Status printText(std::string_view text) { return writeAll(STDOUT_FILENO, text); }

Status helpCommand(const CommandContext&) { return printText(helpText()); }

Status versionCommand(const CommandContext&) {
  return printText(std::string(kConnectorVersion) + "\n");
}

// Only two forms are accepted: bare `serve`, which runs as "unknown", and exactly `serve --agent
// <supported name>`. For example, `serve --agent codex` runs, but `serve --agent`, `serve --agent
// foo` or `serve --agent codex extra` fail with kServeUsage.
Status serveDispatch(const CommandContext& ctx) {
  const auto& a = ctx.args;
  if (a.size() == 1) return serveCommand("unknown");
  if (a.size() == 3 && a[1] == "--agent" && agents::isSupportedAgent(a[2])) {
    return serveCommand(a[2]);
  }
  return fail(std::string(kServeUsage));
}

Status configureDispatch(const CommandContext& ctx) {
  return configureCommand(ctx, selectAgents(ctx.args));
}

Status uninstallConfigDispatch(const CommandContext& ctx) {
  return uninstallConfigCommand(ctx, selectAgents(ctx.args));
}

// The launcher is the value after --launcher, or the running executable when that value is missing
// or empty. It is made absolute and clean here, because installNativeHostCommand expects that, and
// a failure to resolve it is returned unchanged.
Status installNativeHostDispatch(const CommandContext& ctx) {
  std::string launcher = launcherArgument(ctx.args);
  if (launcher.empty()) launcher = ctx.executable;
  auto absolute = absoluteCleanPath(launcher);
  if (!absolute) return std::unexpected(absolute.error());
  return installNativeHostCommand(ctx, *absolute);
}

// The origin is the argument after `native-host`, or empty text when none was given.
Status nativeHostDispatch(const CommandContext& ctx) {
  return nativeHostCommand(ctx.args.size() > 1 ? ctx.args[1] : std::string());
}

// An entry holds up to three aliases; unused slots hold empty names, which is why runCLI refuses
// to match an empty command.
struct CommandEntry {
  std::array<std::string_view, 3> names;
  std::function<Status(const CommandContext&)> run;
};

// The table is built once, on the first call. Its size must grow together with its entries,
// because a default entry would have only empty names and no function.
const std::array<CommandEntry, 11>& commandTable() {
  static const std::array<CommandEntry, 11> table = {{
      {{"-v", "version", "--version"}, versionCommand},
      {{"serve"}, serveDispatch},
      {{"status", "detect"}, statusCommand},
      {{"configure"}, configureDispatch},
      {{"uninstall-config"}, uninstallConfigDispatch},
      {{"doctor", "start"}, doctorCommand},
      {{"install"}, installCommand},
      {{"install-native-host"}, installNativeHostDispatch},
      {{"uninstall-native-host"}, uninstallNativeHostCommand},
      {{"native-host"}, nativeHostDispatch},
      {{"help"}, helpCommand},
  }};
  return table;
}

}  // namespace

std::string helpText() {
  std::string text;
  text += std::string(kConnectorDisplayName) + " " + std::string(kConnectorVersion) + "\n";
  text += "Publisher: " + std::string(build::kPublisherDomain) + "\n";
  text += "\n";
  text += "Commands:\n";
  text += "  serve [--agent name]          Run the local stdio MCP server\n";
  text += "  status                        Detect configured Agents\n";
  text += "  configure [codex|claude|cursor]\n";
  text += "  doctor                        Start MCP and verify its handshake/tools\n";
  text += "  install                       Install this binary for the current user\n";
  text += "  install-native-host           Register this binary with Chromium browsers\n";
  text += "  uninstall-native-host         Remove browser Native Messaging registration\n";
  text += "  uninstall-config [agents]     Remove managed Agent configuration\n";
  text += "  native-host                   Chrome Native Messaging entry point\n";
  return text;
}

// Index 0 is skipped because it holds the command word. Unsupported names are dropped silently:
// {"configure","claude","foo","claude"} gives {"claude"}, while {"configure","foo"} gives every
// supported agent in kSupportedAgents order.
std::vector<std::string> selectAgents(const std::vector<std::string>& args) {
  std::vector<std::string> selected;
  for (size_t i = 1; i < args.size(); ++i) {
    const auto& name = args[i];
    if (agents::isSupportedAgent(name) &&
        std::find(selected.begin(), selected.end(), name) == selected.end()) {
      selected.push_back(name);
    }
  }
  if (selected.empty()) {
    for (auto agent : agents::kSupportedAgents) selected.emplace_back(agent);
  }
  return selected;
}

// The scan starts at index 0 and needs a following element, so a trailing "--launcher" is ignored:
// {"install-native-host","--launcher"} gives empty text, and the caller then uses the executable.
std::string launcherArgument(const std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--launcher") return args[i + 1];
  }
  return {};
}

Status runCLI(const std::vector<std::string>& args) {
  // The browser starts the native host with the extension's origin as the first argument;
  // nothing else is resolved on that path.
  if (!args.empty() && args[0].size() >= kExtensionOriginPrefix.size() &&
      args[0].starts_with(kExtensionOriginPrefix)) {
    return nativeHostCommand(args[0]);
  }

  CommandContext ctx;
  // With no arguments at all, the command is "help".
  ctx.args = args.empty() ? std::vector<std::string>{"help"} : args;
  auto exe = executablePath();
  // The executable and the home directory are resolved for every command, including help and
  // version. If either cannot be found, the run ends with that error before any dispatch.
  if (!exe) return std::unexpected(exe.error());
  ctx.executable = *exe;
  auto home = homeDirectory();
  if (!home) return std::unexpected(home.error());
  ctx.home = *home;

  const std::string& command = ctx.args[0];
  for (const auto& entry : commandTable()) {
    // The empty check matters because unused alias slots are empty, so an empty first argument
    // would otherwise match the first entry that has a free slot.
    if (std::find(entry.names.begin(), entry.names.end(), command) != entry.names.end() &&
        !command.empty()) {
      return entry.run(ctx);
    }
  }
  // An unknown command prints the help text and succeeds, so it exits with 0.
  return helpCommand(ctx);
}

int mainExitCode(const std::vector<std::string>& args) {
  auto status = runCLI(args);
  if (status) return 0;
  // "error" is listed before "ok" so the keys stay in byte order. A failure to write this document
  // is ignored, since the exit status is 1 either way.
  OrderedJson document = {
      {"error", {{"code", "connector_error"}, {"message", status.error().message}}},
      {"ok", false},
  };
  (void)writeJSON(document, false);
  return 1;
}

}  // namespace vdx::cli

// The commands that runCLI dispatches to; each group lives in a file of its own.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "cmd/connector/cli.h"

namespace vdx::cli {

// serve_command.cpp: the MCP server for `agent` ("unknown" when none was named).
Status serveCommand(const std::string& agent);

// agent_commands.cpp
Status statusCommand(const CommandContext& ctx);
Status configureCommand(const CommandContext& ctx, const std::vector<std::string>& agents);
Status uninstallConfigCommand(const CommandContext& ctx, const std::vector<std::string>& agents);

// doctor_command.cpp
Status doctorCommand(const CommandContext& ctx);

// native_commands.cpp
Status nativeHostCommand(const std::string& origin);
Status installCommand(const CommandContext& ctx);
// `launcher` is already absolute and clean.
Status installNativeHostCommand(const CommandContext& ctx, const std::string& launcher);
Status uninstallNativeHostCommand(const CommandContext& ctx);

}  // namespace vdx::cli

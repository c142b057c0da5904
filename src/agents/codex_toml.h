// Text operations on Codex's config.toml: the managed block the connector writes, cutting it
// (and any hand-written table of the same server) out again, and reading the configured command.
// The file is never parsed as TOML; whatever is not the connector's table passes through.
#pragma once

#include <string>
#include <string_view>

namespace vdx::agents {

inline constexpr std::string_view kManagedStartMarker = "# Vendrix Agent Connector - managed start";
inline constexpr std::string_view kManagedEndMarker = "# Vendrix Agent Connector - managed end";

// The five lines of the managed block joined by "\n", without a final newline.
std::string managedCodexBlock(std::string_view executable);

// The text without the first start marker .. first end marker span, then every run of three
// line feeds squeezed to two and the end trimmed to one "\n". Without a well-ordered marker
// pair, only every end marker text is deleted and nothing else changes.
std::string removeManagedTOML(std::string_view text);

// The text with LF line endings and without any [mcp_servers.velmora] table (bare or quoted
// key): each goes with every line up to the next line that begins with "[", which stays. Runs
// of three line feeds are squeezed to two.
std::string removeExistingCodexServer(std::string_view text);

// The command of the first command line in file order inside a [mcp_servers.velmora] table:
// a single-quoted value verbatim, a double-quoted one decoded as a JSON string (a line whose
// value does not decode is passed over). Empty when there is none.
std::string codexConfiguredCommand(std::string_view content);

// A JSON string literal in the HTML-safe form, which is also a TOML basic string.
std::string tomlQuote(std::string_view value);

}  // namespace vdx::agents

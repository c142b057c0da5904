// `status`, `detect`, `configure` and `uninstall-config`.
#include "agents/configure_agent.h"
#include "agents/inspect_agent.h"
#include "agents/remove_agent.h"
#include "base/constants.h"
#include "base/json.h"
#include "build_config.h"
#include "cmd/connector/commands.h"

namespace vdx::cli {
namespace {

// A command's results: {"ok": true, "results": [...]}, keys in byte order.
Status printResults(const std::vector<agents::agentState>& states) {
  // Each state is turned into JSON by agentStateJSON, in the order the caller gave the states.
  // OrderedJson keeps members in insertion order, so "ok" is inserted before "results" to keep the
  // keys in byte order.
  OrderedJson results = OrderedJson::array();
  for (const auto& state : states) results.push_back(agents::agentStateJSON(state));
  OrderedJson document = OrderedJson::object();
  document["ok"] = true;
  document["results"] = std::move(results);
  return writeJSON(document, true);
}

}  // namespace

// This serves both `status` and `detect`, and it ignores any arguments after the command word. It
// lists every agent known under the home directory and does not configure any of them.
Status statusCommand(const CommandContext& ctx) {
  OrderedJson states = OrderedJson::array();
  for (const auto& state : agents::listAgents(ctx.home, ctx.executable)) {
    states.push_back(agents::agentStateJSON(state));
  }
  // A key/value table: members in byte order of their keys.
  OrderedJson document = OrderedJson::object();
  // The members are inserted as agents, connector, publisher, version, which is their byte order.
  // A new key must be inserted at its sorted place.
  document["agents"] = std::move(states);
  document["connector"] = kConnectorDisplayName;
  document["publisher"] = build::kPublisherDomain;
  document["version"] = kConnectorVersion;
  return writeJSON(document, true);
}

// `names` comes from selectAgents, so it is never empty and has no repeats. The loop stops at the
// first agent that fails: agents configured before it stay configured, nothing is printed, and
// mainExitCode reports the error.
Status configureCommand(const CommandContext& ctx, const std::vector<std::string>& names) {
  std::vector<agents::agentState> states;
  for (const auto& name : names) {
    auto state = agents::configureAgent(name, ctx.home, ctx.executable);
    if (!state) return fail(state.error());
    states.push_back(std::move(*state));
  }
  return printResults(states);
}

// This behaves like configureCommand, stopping at the first failure. removeAgent needs only the
// home directory, not the executable.
Status uninstallConfigCommand(const CommandContext& ctx, const std::vector<std::string>& names) {
  std::vector<agents::agentState> states;
  for (const auto& name : names) {
    auto state = agents::removeAgent(name, ctx.home);
    if (!state) return fail(state.error());
    states.push_back(std::move(*state));
  }
  return printResults(states);
}

}  // namespace vdx::cli

// handle: the JSON-RPC methods the connector understands and the exact shape of every reply.
#include <array>
#include <functional>
#include <string>

#include "base/constants.h"
#include "mcp/instructions.h"
#include "mcp/limits.h"
#include "mcp/mcp_server.h"
#include "mcp/tool_definitions.h"

namespace vdx::mcp {
namespace {

// On a missing key or a non-object value, a static empty object is returned by reference, so
// lookups can be chained safely. For example, "arguments": [1] reads as {}.
const Json& objectMember(const Json& object, std::string_view key) {
  static const Json kEmptyObject = Json::object();
  if (!object.is_object()) return kEmptyObject;
  auto it = object.find(key);
  return (it != object.end() && it->is_object()) ? *it : kEmptyObject;
}

Json reply(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// The structured content of a failed tool call: the connector's code, or "internal_error" for
// any other error, and the blocking job for "busy".
Json errorPayload(const Error& error) {
  // For a non-connector error the message is still passed through, but its code is replaced by
  // "internal_error".
  Json payload = {{"error",
                   {{"code", error.isConnectorError() ? error.code : "internal_error"},
                    {"message", error.message}}}};
  if (error.activeJob) payload["active_job"] = *error.activeJob;
  return payload;
}

}  // namespace

void mcpServer::handle(const Json& message) {
  // Arrays (batches), non-objects and any jsonrpc value other than the string "2.0" are dropped
  // without a reply.
  if (!message.is_object()) return;
  auto version = message.find("jsonrpc");
  if (version == message.end() || !version->is_string() || *version != "2.0") return;

  std::string method = memberString(message, "method");
  // This is handled before the id is read, so no reply is written even when the message carries an
  // id.
  if (method == "notifications/initialized") {
    ready_.store(true);
    return;
  }

  auto idMember = message.find("id");
  bool hasID = idMember != message.end();
  // A missing id and "id": null both become null here; only hasID tells them apart.
  Json id = hasID ? *idMember : Json(nullptr);

  using methodHandler = std::function<Json(mcpServer&, const Json&)>;
  struct methodEntry {
    std::string_view name;
    methodHandler run;
  };
  // The table is built once and shared, so handlers take the server as a parameter instead of
  // capturing this.
  static const std::array<methodEntry, 4> kMethods = {{
      {"ping", [](mcpServer&, const Json&) { return Json::object(); }},
      {"initialize", [](mcpServer& s, const Json& m) { return s.initializeResult(m); }},
      {"tools/list",
       [](mcpServer& s, const Json&) {
         return Json{{"tools", s.toolList()}};
       }},
      {"tools/call",
       [](mcpServer& s, const Json& m) {
         const Json& params = objectMember(m, "params");
         std::string name = memberString(params, "name");
         // Missing or non-object arguments become {}, which passes callCatalogTool's no-arguments
         // check.
         Json arguments = objectMember(params, "arguments");
         auto result = s.callTool(name, arguments);
         // A failed tool call still yields a successful JSON-RPC result, carrying the error
         // payload.
         return result ? std::move(*result) : toolResult(errorPayload(result.error()), true);
       }},
  }};

  for (const auto& entry : kMethods) {
    if (entry.name == method) {
      // A known method is answered even when the message has no id; the reply then carries a null
      // id.
      write(reply(id, entry.run(*this, message)));
      return;
    }
  }
  // An unknown notification is ignored; an unknown request (an id, even null) is refused.
  if (!hasID) return;
  write(Json{{"jsonrpc", "2.0"},
             {"id", id},
             {"error", {{"code", kMethodNotFoundCode}, {"message", kMethodNotFoundMessage}}}});
}

Json mcpServer::initializeResult(const Json& message) {
  const Json& params = objectMember(message, "params");
  setInferredAgent(memberString(objectMember(params, "clientInfo"), "name"));
  std::string protocolVersion = memberString(params, "protocolVersion");
  // An empty version falls back to the default version.
  if (protocolVersion.empty()) protocolVersion = kDefaultProtocolVersion;
  return Json{
      {"protocolVersion", protocolVersion},
      {"capabilities", {{"tools", {{"listChanged", catalog_->hasPublisherKey()}}}}},
      {"serverInfo", {{"name", kMCPServerName}, {"version", kConnectorVersion}}},
      {"instructions", kInstructions},
  };
}

Json mcpServer::toolList() {
  // The refresh may install a changed catalog; its notification goes out before this reply.
  refreshCatalog();
  // Built-in tools come first, then the future job tools (only when the catalog has extension
  // features), then the catalog's own definitions.
  Json tools = mcpTools();
  if (catalog_->hasExtensionFeatures()) {
    for (auto& tool : futureJobTools()) tools.push_back(std::move(tool));
  }
  for (auto& tool : catalog_->listDefinitions()) tools.push_back(std::move(tool));
  return tools;
}

}  // namespace vdx::mcp

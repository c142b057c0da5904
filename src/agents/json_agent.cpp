// configureJSONAgent: read leniently, set the entry, back up, write the whole document.
#include "agents/json_agent.h"

#include "agents/atomic_write.h"
#include "agents/backup_file.h"
#include "agents/json_config.h"

namespace vdx::agents {

// Argument order matters: the array is always "serve", "--agent", then the agent name, so the
// agent's launcher runs `executable serve --agent NAME`.
Json jsonServerEntry(const std::string& executable, const std::string& agent) {
  return Json{{"command", executable}, {"args", Json::array({"serve", "--agent", agent})}};
}

Result<std::optional<std::string>> configureJSONAgent(const std::string& configFile,
                                                      const std::string& executable,
                                                      const std::string& agent) {
  auto document = readJSONConfig(configFile);
  if (!document) return fail(document.error());

  // On a mutable object, operator[] inserts a null "mcpServers" when the key is absent, so the
  // next line turns a missing member into an empty object as well as replacing one of the wrong
  // type.
  Json& servers = (*document)["mcpServers"];
  if (!servers.is_object()) servers = Json::object();
  servers["velmora"] = jsonServerEntry(executable, agent);

  auto text = jsonDocumentText(*document);
  if (!text) return fail(configFile + ": the configuration cannot be written as JSON");

  // The backup is taken only after the text has been encoded, so a document that cannot be written
  // as JSON leaves neither a backup nor a changed file.
  auto backup = backupFile(configFile);
  if (!backup) return fail(backup.error());
  if (auto written = atomicWrite(configFile, *text); !written) return fail(written.error());
  return backup;
}

}  // namespace vdx::agents

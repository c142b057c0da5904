// configureCodex: read, cut out old entries, back up, append the managed block, replace.
#include "agents/codex_config.h"

#include "agents/atomic_write.h"
#include "agents/backup_file.h"
#include "agents/codex_toml.h"
#include "agents/file_io.h"

namespace vdx::agents {

Result<std::optional<std::string>> configureCodex(const std::string& configFile,
                                                  const std::string& executable) {
  auto content = readFileIfExists(configFile);
  if (!content) return fail(content.error());

  std::string base = removeExistingCodexServer(removeManagedTOML(content->value_or("")));
  base.erase(base.find_last_not_of("\r\n \t") + 1);  // npos + 1 == 0 clears an all-blank text

  auto backup = backupFile(configFile);
  if (!backup) return fail(backup.error());

  std::string updated = base;
  if (!updated.empty()) updated += "\n\n";
  updated += managedCodexBlock(executable);
  updated += '\n';
  if (auto written = atomicWrite(configFile, updated); !written) return fail(written.error());
  return backup;
}

}  // namespace vdx::agents

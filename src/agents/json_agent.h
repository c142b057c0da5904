// The connector's entry in the JSON configuration files of Claude and Cursor.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace vdx::agents {

// {"args": ["serve", "--agent", agent], "command": executable}
Json jsonServerEntry(const std::string& executable, const std::string& agent);

// Sets "mcpServers"."velmora" to the connector's entry (an "mcpServers" that is not an object
// is replaced by one; an old "velmora" entry is replaced whole) and writes the whole document
// back, two-space indented with sorted keys, after backing the file up. A file that cannot be
// read or is not a JSON object is an error, and then nothing is written and no backup is made.
// Returns the backup's path, nothing when the file did not exist.
[[nodiscard]] Result<std::optional<std::string>> configureJSONAgent(const std::string& configFile,
                                                                    const std::string& executable,
                                                                    const std::string& agent);

}  // namespace vdx::agents

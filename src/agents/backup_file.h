// Timestamped copies of a user's file, made before the connector rewrites or deletes it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"

namespace vdx::agents {

inline constexpr std::string_view kBackupInfix = ".vdx-backup-";

// "YYYY-MM-DDThh-mm-ss.nnnnnnnnnZ" in UTC: hyphens instead of colons so that the name is valid
// on every file system, and always nine fractional digits so that names sort by time.
std::string backupTimestamp(std::chrono::sys_time<std::chrono::nanoseconds> when);

// Copies the file at `path` to `path` + ".vdx-backup-" + backupTimestamp(now), mode 0600, and
// returns the backup's path; returns nothing (and creates nothing) when there is no file.
//
// A backup never replaces an earlier one: when the name is taken (two backups within one clock
// tick), the next nanosecond is tried, so the new name still sorts after the old. The copy is
// written to a temporary file first and then linked into place, so a backup that exists is
// always complete, even if the process is killed while making it.
[[nodiscard]] Result<std::optional<std::string>> backupFile(const std::string& path);

// backupFile as if the clock read `when`; lets a test make two backups within one tick.
[[nodiscard]] Result<std::optional<std::string>> backupFileAt(
    const std::string& path, std::chrono::sys_time<std::chrono::nanoseconds> when);

}  // namespace vdx::agents

// backupFile: a complete, never overwritten copy named by the time it was made.
#include "agents/backup_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "agents/atomic_write.h"
#include "agents/file_io.h"

namespace vdx::agents {
namespace {

// Makes the complete file at `temp` appear at `target` unless something already exists there.
// Returns false (and no error) when the name is taken.
Result<bool> placeWithoutReplacing(const std::string& temp, const std::string& target) {
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return true;
  }
  const int err = errno;
  if (err == EEXIST) return false;
  // File systems without hard links: a rename after a check. Only another process racing on
  // the same nanosecond could slip between the two.
  // (EOPNOTSUPP is the same number as ENOTSUP on Linux, another one on macOS.)
  bool noHardLinks = err == EPERM || err == ENOTSUP || err == ENOSYS || err == EMLINK;
#if EOPNOTSUPP != ENOTSUP
  noHardLinks = noHardLinks || err == EOPNOTSUPP;
#endif
  if (noHardLinks) {
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) return false;
    if (::rename(temp.c_str(), target.c_str()) == 0) return true;
    return fail(Error::fromErrno(target, errno));
  }
  return fail(Error::fromErrno(target, err));
}

}  // namespace

std::string backupTimestamp(std::chrono::sys_time<std::chrono::nanoseconds> when) {
  using namespace std::chrono;
  const auto sinceEpoch = when.time_since_epoch();
  auto secs = duration_cast<seconds>(sinceEpoch);
  auto nanos = sinceEpoch - secs;
  if (nanos.count() < 0) {  // times before 1970 round towards the earlier second
    secs -= seconds(1);
    nanos += seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02d.%09lldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long long>(nanos.count()));
  return text;
}

Result<std::optional<std::string>> backupFile(const std::string& path) {
  return backupFileAt(path, std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                std::chrono::system_clock::now()));
}

Result<std::optional<std::string>> backupFileAt(
    const std::string& path, std::chrono::sys_time<std::chrono::nanoseconds> when) {
  auto content = readFileIfExists(path);
  if (!content) return fail(content.error());
  if (!*content) return std::optional<std::string>();

  const std::string temp = temporaryPathFor(path);
  if (auto written = writeNewFile(temp, **content, 0600); !written) {
    ::unlink(temp.c_str());
    return fail(written.error());
  }
  for (;;) {
    std::string backup = path + std::string(kBackupInfix) + backupTimestamp(when);
    auto placed = placeWithoutReplacing(temp, backup);
    if (!placed) {
      ::unlink(temp.c_str());
      return fail(placed.error());
    }
    if (*placed) return std::optional<std::string>(std::move(backup));
    when += std::chrono::nanoseconds(1);
  }
}

}  // namespace vdx::agents

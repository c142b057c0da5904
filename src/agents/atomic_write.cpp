// atomicWrite: temporary file beside the target, then rename.
#include "agents/atomic_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "agents/file_io.h"
#include "base/fs.h"

namespace vdx::agents {

// The name holds the process id, so two processes writing one path use different temporary names,
// while two writes of one path in the same process share a name.
std::string temporaryPathFor(const std::string& path) {
  return path + ".vdx-tmp-" + std::to_string(::getpid());
}

Status atomicWrite(const std::string& path, std::string_view data) {
  if (auto made = makeDirectories(parentPath(path), 0700); !made) return made;

  const std::string temp = temporaryPathFor(path);
  // If writing fails, the partly written temporary file is unlinked so that nothing is left beside
  // the target.
  if (auto written = writeNewFile(temp, data, 0600); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // errno is saved before unlink, which can overwrite it, so the error reports why the rename
    // failed.
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(Error::fromErrno(path, err));
  }
  return {};
}

}  // namespace vdx::agents

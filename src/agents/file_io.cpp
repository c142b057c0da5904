// readFileIfExists, writeNewFile and removeFile over open/read/write with EINTR retried.
#include "agents/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vdx::agents {
namespace {

// Closes the descriptor when the scope ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result, so that a failed close of a written file is seen.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

Result<std::optional<std::string>> readFileIfExists(const std::string& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(Error::fromErrno(path, errno));
  }
  FileDescriptor fd(raw);
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno(path, errno));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

Status writeNewFile(const std::string& path, std::string_view data, unsigned mode) {
  // A file left at this name by an interrupted run would keep its own mode, and a symbolic
  // link would send the data elsewhere: the name is cleared and the file made afresh.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Error::fromErrno(path, errno));
  int raw;
  do {
    raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 static_cast<mode_t>(mode));
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail(Error::fromErrno(path, errno));
  FileDescriptor fd(raw);
  while (!data.empty()) {
    ssize_t n = ::write(fd.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno(path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  if (fd.close() != 0) return fail(Error::fromErrno(path, errno));
  return {};
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(Error::fromErrno(path, errno));
  return {};
}

}  // namespace vdx::agents

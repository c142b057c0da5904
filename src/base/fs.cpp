// File helpers over POSIX.
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace vdx {

Result<std::string> readFile(const std::string& path, size_t maxBytes) {
  // O_CLOEXEC keeps the descriptor from leaking into any process started while the file is open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::fromErrno("open " + path, errno));
  std::string data;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      return std::unexpected(Error::fromErrno("read " + path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // The limit is checked after each chunk, so a file of exactly maxBytes succeeds and one byte
    // more fails; zero means no limit.
    if (maxBytes > 0 && data.size() > maxBytes) {
      ::close(fd);
      return fail("file too large: " + path);
    }
  }
  ::close(fd);
  return data;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string joinPath(std::string_view a, std::string_view b) {
  // An empty first piece returns the second unchanged, leading slashes included.
  if (a.empty()) return std::string(b);
  std::string out(a);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  while (!b.empty() && b.front() == '/') b.remove_prefix(1);
  // Trailing slashes of `a` and leading slashes of `b` were dropped above, so exactly one
  // separator is added, and none after the root. For example, joinPath("/a//", "/b") is "/a/b",
  // and joinPath("/", "x") is "/x".
  if (out != "/") out.push_back('/');
  out += b;
  return out;
}

std::string parentPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  // For example, "a" gives ".", "/a" gives "/", and "/a/b/" gives "/a".
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

Status makeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) return {};
  if (isDirectory(path)) return {};
  std::string parent = parentPath(path);
  // Recursion stops at "." and "/", which always exist, and at a path that is its own parent, so
  // parents are created from the top down with the same mode.
  if (parent != path && parent != "." && parent != "/") {
    if (auto st = makeDirectories(parent, mode); !st) return st;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // EEXIST is accepted only when a directory is now there, which covers another process creating
    // it in between; a file at that path still fails.
    if (err == EEXIST && isDirectory(path)) return {};
    return std::unexpected(Error::fromErrno("mkdir " + path, err));
  }
  return {};
}

Result<std::string> absoluteCleanPath(const std::string& path) {
  std::string full = path;
  // Only text is processed and symbolic links are not resolved. An empty path becomes the working
  // directory.
  if (full.empty() || full.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::unexpected(Error::fromErrno("getwd", errno));
    full = std::string(cwd) + "/" + path;
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      // ".." above the root is dropped, so "/a/../../b" becomes "/b".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? std::string("/") : out;
}

}  // namespace vdx

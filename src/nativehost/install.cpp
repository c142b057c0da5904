// Self-install into the per-user install directory and the browsers' host manifests.
#include "nativehost/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/constants.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/platform.h"
#include "base/process.h"
#include "nativehost/native_protocol.h"

namespace vdx::nativehost {
namespace {

constexpr std::string_view kInstalledName = "vdx-agent-connector";
constexpr std::string_view kTemporaryPrefix = ".vdx-agent-connector-";
// How often a fresh random name is tried when the temporary name is already taken.
constexpr int kTemporaryNameAttempts = 100;

// The running executable arrives with its links resolved while the install path is spelled
// through $HOME, which may itself lead through a link: the same file under two names must still
// count as "already installed", or the copy would be written over itself. A link standing at the
// install path itself is not followed: it is replaced by a real copy.
bool isInstalledFile(const std::string& running, const std::string& installed) {
  struct stat source {};
  struct stat target {};
  return ::stat(running.c_str(), &source) == 0 && ::lstat(installed.c_str(), &target) == 0 &&
         source.st_dev == target.st_dev && source.st_ino == target.st_ino;
}

std::string applicationSupport(const std::string& home) {
  return joinPath(joinPath(home, "Library"), "Application Support");
}

std::string manifestFileName() { return std::string(kNativeHostName) + ".json"; }

// Writes `data` to `path`, created with mode 0600 when missing, else truncated and rewritten.
Status writeInPlace(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::fromErrno(path, errno));
  auto written = writeAll(fd, data);
  if (::close(fd) != 0 && written) return fail(Error::fromErrno(path, errno));
  return written;
}

Result<std::string> randomDecimal() {
  auto bytes = randomBytes(sizeof(uint32_t));
  if (!bytes) return std::unexpected(bytes.error());
  uint32_t value = 0;
  std::memcpy(&value, bytes->data(), sizeof value);
  return std::to_string(value);
}

// An exclusively created, empty temporary file in `dir`; its name is returned in `path`.
Result<int> createTemporary(const std::string& dir, std::string& path) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    auto suffix = randomDecimal();
    if (!suffix) return std::unexpected(suffix.error());
    path = joinPath(dir, std::string(kTemporaryPrefix) + *suffix);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return fail(Error::fromErrno(path, errno));
  }
  return fail(Error::fromErrno(path, EEXIST));
}

// Copies `data` to `target` through an exclusively created temporary file beside it, made
// executable (0755) before it is renamed over `target`. The temporary name never survives.
Status replaceExecutable(const std::string& dir, const std::string& target, std::string_view data) {
  std::string temporary;
  auto fd = createTemporary(dir, temporary);
  if (!fd) return std::unexpected(fd.error());
  Status status = writeAll(*fd, data);
  if (status && ::fchmod(*fd, 0755) != 0) status = fail(Error::fromErrno(temporary, errno));
  if (::close(*fd) != 0 && status) status = fail(Error::fromErrno(temporary, errno));
  if (status && ::rename(temporary.c_str(), target.c_str()) != 0) {
    status = fail(Error::fromErrno(target, errno));
  }
  // After a successful rename the name is gone already and this fails harmlessly.
  ::unlink(temporary.c_str());
  return status;
}

}  // namespace

std::string installDirectory(const std::string& home) {
  return joinPath(joinPath(applicationSupport(home), "Vendrix"), "AgentConnector");
}

std::string installedExecutablePath(const std::string& home) {
  return joinPath(installDirectory(home), kInstalledName);
}

std::vector<std::string> nativeManifestPaths(const std::string& home) {
  const std::string base = applicationSupport(home);
  const std::string file = manifestFileName();
  return {
      joinPath(base, "Google/Chrome/NativeMessagingHosts/" + file),
      joinPath(base, "Microsoft Edge/NativeMessagingHosts/" + file),
      joinPath(base, "BraveSoftware/Brave-Browser/NativeMessagingHosts/" + file),
      joinPath(base, "Chromium/NativeMessagingHosts/" + file),
  };
}

Json nativeManifest(const std::string& executable) {
  // Chromium ignores an allowed origin without its final slash.
  return Json{
      {"name", kNativeHostName},
      {"description", kManifestDescription},
      {"path", executable},
      {"type", "stdio"},
      {"allowed_origins", Json::array({extensionOrigin() + "/"})},
  };
}

Result<Json> installNativeHost(const std::string& home, const std::string& executable) {
  if (executable.empty() || executable.front() != '/') {
    return fail(std::string(kRelativePathMessage));
  }
  const auto paths = nativeManifestPaths(home);
  auto text = jsonDocumentText(nativeManifest(executable));
  if (!text) return fail("native host manifest cannot be encoded");
  for (const auto& path : paths) {
    if (auto made = makeDirectories(parentPath(path), 0700); !made) {
      return std::unexpected(made.error());
    }
    if (auto written = writeInPlace(path, *text); !written) return std::unexpected(written.error());
  }
  return Json{
      {"installed", true},
      {"manifest", paths.front()},
      {"manifests", paths},
      {"host", kNativeHostName},
  };
}

Result<Json> uninstallNativeHost(const std::string& home) {
  for (const auto& path : nativeManifestPaths(home)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail(Error::fromErrno(path, errno));
    }
  }
  return Json{{"removed", true}, {"host", kNativeHostName}};
}

Result<Json> installLocal(const std::string& executable, const std::string& home) {
  const std::string dir = installDirectory(home);
  if (auto made = makeDirectories(dir, 0700); !made) return std::unexpected(made.error());
  const std::string target = installedExecutablePath(home);

  auto source = absoluteCleanPath(executable);
  if (!source) return std::unexpected(source.error());
  auto destination = absoluteCleanPath(target);
  if (!destination) return std::unexpected(destination.error());
  if (*source != *destination && !isInstalledFile(*source, *destination)) {
    auto bytes = readFile(executable);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto replaced = replaceExecutable(dir, target, *bytes); !replaced) {
      return std::unexpected(replaced.error());
    }
  }

  auto registration = installNativeHost(home, target);
  if (!registration) return std::unexpected(registration.error());
  return Json{{"installed", true}, {"executable", target}, {"native_host", *registration}};
}

}  // namespace vdx::nativehost

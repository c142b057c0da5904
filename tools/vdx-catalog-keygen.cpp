// Publisher tool: makes an Ed25519 key pair for signing tool catalogs.
//
//   vdx-catalog-keygen SECRET_KEY_FILE
//
// Writes the secret key (standard Base64 of libsodium's 64-byte secret key) to a new file of
// mode 0600 and prints the public key as the standard Base64 text that VDX_CATALOG_PUBLIC_KEY
// takes. An existing file is never overwritten, and the secret key is never printed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/crypto.h"

namespace {

int usage() {
  std::fputs("usage: vdx-catalog-keygen SECRET_KEY_FILE\n", stderr);
  return 2;
}

bool writeNewSecretFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "vdx-catalog-keygen: %s\n",
                 vdx::Error::fromErrno(path, errno).message.c_str());
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "vdx-catalog-keygen: %s\n",
                   vdx::Error::fromErrno(path, errno).message.c_str());
      ::close(fd);
      ::unlink(path.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') return usage();
  auto keys = vdx::ed25519GenerateKeyPair();
  if (!keys) {
    std::fprintf(stderr, "vdx-catalog-keygen: %s\n", keys.error().message.c_str());
    return 1;
  }
  if (!writeNewSecretFile(argv[1], vdx::base64Encode(keys->secretKey) + "\n")) return 1;
  std::printf("%s\n", vdx::base64Encode(keys->publicKey).c_str());
  return 0;
}

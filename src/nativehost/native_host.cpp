// runNativeHost: origin check, framing and the request loop.
#include "nativehost/native_host.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "base/constants.h"
#include "base/platform.h"
#include "base/process.h"
#include "nativehost/native_actions.h"
#include "nativehost/native_protocol.h"

namespace vdx::nativehost {
namespace {

// Reads up to `size` bytes, stopping early only at end of input. Returns how many were read.
Result<size_t> readFully(int fd, char* data, size_t size) {
  // A single read may return fewer bytes than asked, so the loop keeps reading until `size` bytes
  // arrive or input ends; reads interrupted by a signal (EINTR) are retried.
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      // End of input is not an error here; the short count lets the caller tell a clean close from
      // a truncated message.
      break;
    } else if (errno != EINTR) {
      return fail(Error::fromErrno("read native message", errno));
    }
  }
  return done;
}

// The body grows with the bytes that actually arrive, one piece at a time, so a length announced
// but never sent costs no more than what came plus one piece.
Status readBody(int fd, uint32_t length, std::string& body) {
  // Pieces are 64 KiB: an announced 1 MiB body whose sender sends 10 bytes and closes grows `body`
  // to 65536 bytes, shrinks it to 10 and fails.
  constexpr size_t kPieceBytes = 64 << 10;
  body.clear();
  while (body.size() < length) {
    const size_t have = body.size();
    const size_t want = std::min<size_t>(length - have, kPieceBytes);
    body.resize(have + want);
    auto got = readFully(fd, body.data() + have, want);
    if (!got) return std::unexpected(got.error());
    // Shrinks back to the bytes actually read, so `body` never holds unread filler.
    body.resize(have + *got);
    if (*got < want) return fail("native message ended before its announced length");
  }
  return {};
}

bool originAllowed(const std::string& origin) {
  // Only origins with the extension prefix are checked; any other origin, the empty one included,
  // passes.
  if (!origin.starts_with(kExtensionOriginPrefix)) return true;
  return origin == extensionOrigin() + "/";
}

}  // namespace

Status writeNativeMessage(int fd, const OrderedJson& value) {
  auto text = encodeJSON(value, JsonStyle{.indent = false, .htmlSafe = true});
  if (!text) return fail("native response cannot be encoded");
  // The limit check comes before the cast, so the 32-bit length can never be truncated.
  if (text->size() > kMaxNativeMessageBytes) return fail(std::string(kOversizedResponseMessage));
  auto length = static_cast<uint32_t>(text->size());
  // Bytes are assembled least significant first, so the order is little-endian on any host: a
  // length of 300 (0x012C) is sent as 2C 01 00 00.
  std::array<char, kNativeHeaderBytes> header = {
      static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
      static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
  // A failed header write returns at once, so no body is written without its length.
  if (auto written = writeAll(fd, std::string_view(header.data(), header.size())); !written) {
    return written;
  }
  return writeAll(fd, *text);
}

Status serveNativeMessages(int inFd, int outFd, const std::string& home,
                           const std::string& executable) {
  // One buffer is reused across messages; readBody clears it before each body.
  std::string body;
  for (;;) {
    std::array<unsigned char, kNativeHeaderBytes> header{};
    auto got = readFully(inFd, reinterpret_cast<char*>(header.data()), header.size());
    if (!got) return std::unexpected(got.error());
    if (*got < header.size()) return {};  // the browser closed the channel

    // Little-endian decoding, the inverse of the header built in writeNativeMessage.
    uint32_t length = uint32_t{header[0]} | uint32_t{header[1]} << 8 | uint32_t{header[2]} << 16 |
                      uint32_t{header[3]} << 24;
    // Checked before any body byte is read, so an announced length never costs memory.
    if (length > kMaxNativeMessageBytes) {
      // The loop ends after this reply because the unread body would otherwise be taken as the
      // next message's header.
      return writeNativeMessage(outFd,
                                nativeErrorReply(kInvalidMessageCode, kOversizedRequestMessage));
    }
    // A body shorter than announced ends the loop with an error, since the stream can no longer be
    // split into messages.
    if (auto read = readBody(inFd, length, body); !read) return read;

    auto request = parseJSON(body);
    if (!request || !request->is_object()) {
      std::string message =
          request ? std::string("native message is not a JSON object") : request.error().message;
      (void)writeNativeMessage(outFd, nativeErrorReply(kInvalidMessageCode, message));
      continue;
    }
    auto reply = handleNativeAction(*request, home, executable);
    OrderedJson answer =
        reply ? std::move(*reply) : nativeErrorReply(kActionFailedCode, reply.error().message);
    // Only a failed write of a regular reply ends the loop with an error.
    if (auto written = writeNativeMessage(outFd, answer); !written) return written;
  }
}

Status runNativeHost(const std::string& origin) {
  // The origin is checked first, so a rejected origin never looks up the home directory or reads
  // input.
  if (!originAllowed(origin)) return fail(std::string(kRejectedOriginMessage));
  auto home = homeDirectory();
  if (!home) return std::unexpected(home.error());
  auto executable = executablePath();
  if (!executable) return std::unexpected(executable.error());
  return serveNativeMessages(STDIN_FILENO, STDOUT_FILENO, *home, *executable);
}

}  // namespace vdx::nativehost

// writeNativeMessage: the length prefix, the HTML-safe body and the size limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "nativehost/native_host.h"
#include "nativehost/native_protocol.h"

namespace vdx::nativehost {
namespace {

// Everything `write` writes to a pipe, read on another thread so that a large message does
// not block the writer.
std::string captured(const std::function<Status(int)>& write, Status* status) {
  // The reader thread sees end of input only after the write end is closed below, so join must
  // come after that close.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::string out;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      out.append(buf, static_cast<size_t>(n));
    }
  });
  *status = write(fds[1]);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  return out;
}

// The result serializes to exactly `bytes` bytes: for 300 it holds 292 x's plus the 8 bytes of
// {"k":""}. `bytes` must be at least 8.
OrderedJson valueOfLength(size_t bytes) {
  // {"k":"xx...x"} is 8 bytes around the string.
  return OrderedJson{{"k", std::string(bytes - 8, 'x')}};
}

TEST(WriteNativeMessage, PrefixIsTheLittleEndianLength) {
  Status status;
  std::string out =
      captured([](int fd) { return writeNativeMessage(fd, valueOfLength(300)); }, &status);
  ASSERT_TRUE(status);
  ASSERT_EQ(out.size(), 304u);
  // 300 is 0x12C, so the prefix is 2C 01 00 00, low byte first.
  EXPECT_EQ(out.substr(0, 4), std::string("\x2C\x01\x00\x00", 4));
}

TEST(WriteNativeMessage, BodyIsCompactAndHTMLSafe) {
  Status status;
  std::string out = captured(
      [](int fd) {
        return writeNativeMessage(fd, OrderedJson{{"b", "<a & b>"}, {"a", {1, 2}}});
      },
      &status);
  ASSERT_TRUE(status);
  EXPECT_EQ(out.substr(4), R"({"b":"\u003ca \u0026 b\u003e","a":[1,2]})");
}

TEST(WriteNativeMessage, ReplyOfExactlyTheLimitIsWritten) {
  Status status;
  std::string out =
      captured([](int fd) { return writeNativeMessage(fd, valueOfLength(kMaxNativeMessageBytes)); },
               &status);
  ASSERT_TRUE(status);
  EXPECT_EQ(out.size(), kMaxNativeMessageBytes + 4);
  // 1 MB is 0x100000, so the prefix is 00 00 10 00.
  EXPECT_EQ(out.substr(0, 4), std::string("\x00\x00\x10\x00", 4));
}

TEST(WriteNativeMessage, ReplyOverTheLimitWritesNothing) {
  Status status;
  std::string out = captured(
      [](int fd) { return writeNativeMessage(fd, valueOfLength(kMaxNativeMessageBytes + 1)); },
      &status);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "native response exceeds 1 MB");
  // Even the length prefix is withheld when the body is too large.
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace vdx::nativehost

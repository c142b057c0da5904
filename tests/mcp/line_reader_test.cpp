// Line splitting of the stdio session, with reads of every size cutting the input anywhere.
#include "mcp/line_reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/process.h"

namespace vdx::mcp {
namespace {

struct ReadOutcome {
  std::vector<std::string> lines;
  std::optional<std::string> error;
};

// The input is placed in an in-memory file and rewound so the reader starts at byte 0. In the
// loop, an error ends it with the error's message, and an empty optional marks the end of input.
ReadOutcome readLines(const std::string& input, size_t maxLineBytes, size_t chunkBytes) {
  int fd = ::memfd_create("lines", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(writeAll(fd, input).has_value());
  ::lseek(fd, 0, SEEK_SET);
  lineReader reader(fd, maxLineBytes, chunkBytes);
  ReadOutcome outcome;
  for (;;) {
    auto line = reader.next();
    if (!line) {
      outcome.error = line.error().message;
      break;
    }
    if (!*line) break;
    outcome.lines.push_back(**line);
  }
  ::close(fd);
  return outcome;
}

struct Case {
  const char* name;
  std::string input;
  size_t maxLineBytes;
  std::vector<std::string> lines;
  std::optional<std::string> error;
};

// Each case is read with 1, 2, 3, 7 and kInitialLineBytes bytes per read, so line ends fall at
// every position within a read. A CR is stripped only just before a newline or at the end of
// input, and the cap counts bytes without that CR. When a line is over the cap, the lines before
// it are still returned before the error.
TEST(LineReader, SplitsTheSameWhereverReadsEnd) {
  const std::vector<Case> cases = {
      {"plain lines", "a\nbc\n\ndef\n", 16, {"a", "bc", "", "def"}, {}},
      {"carriage returns before line ends", "a\r\nb\rc\r\n", 16, {"a", "b\rc"}, {}},
      {"last line without its line end", "a\nlast", 16, {"a", "last"}, {}},
      {"last line with a carriage return only", "a\nlast\r", 16, {"a", "last"}, {}},
      {"nothing at all", "", 16, {}, {}},
      {"a line exactly at the cap", "12345\n", 5, {"12345"}, {}},
      {"the cap's byte plus its carriage return", "12345\r\nx\n", 5, {"12345", "x"}, {}},
      {"the cap's byte plus a carriage return at the end", "12345\r", 5, {"12345"}, {}},
      {"one byte over the cap", "a\n123456\nb\n", 5, {"a"}, "input line is too long"},
      {"over the cap without a line end", "a\n1234567", 5, {"a"}, "input line is too long"},
  };
  for (size_t chunk : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, kInitialLineBytes}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
      ReadOutcome got = readLines(c.input, c.maxLineBytes, chunk);
      EXPECT_EQ(got.lines, c.lines);
      EXPECT_EQ(got.error, c.error);
    }
  }
}

}  // namespace
}  // namespace vdx::mcp

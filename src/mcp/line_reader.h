// Reads newline-ended lines from a file descriptor with a cap on the length of one line.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "mcp/limits.h"

namespace vdx::mcp {

class lineReader {
 public:
  // `chunkBytes` is how much one read asks for.
  lineReader(int fd, size_t maxLineBytes, size_t chunkBytes = kInitialLineBytes)
      : fd_(fd), maxLineBytes_(maxLineBytes), chunkBytes_(chunkBytes > 0 ? chunkBytes : 1) {}

  // The next line without its "\n" and without a "\r" before it. The last line may lack its
  // "\n". Nothing at end of input. An error on a read failure or when a line (without its
  // line end) is longer than the cap; reading cannot go on after an error.
  Result<std::optional<std::string>> next();

 private:
  bool fill();  // reads more into buf_; false at end of input; sets error_ on failure

  int fd_;
  size_t maxLineBytes_;
  size_t chunkBytes_;
  std::string buf_;
  std::unique_ptr<char[]> chunk_;  // what one read() brings, before it is appended to buf_
  size_t start_ = 0;               // the unread part of buf_ begins here
  size_t scanned_ = 0;             // bytes after start_ already known to hold no "\n"
  bool eof_ = false;
  std::optional<Error> error_;
};

}  // namespace vdx::mcp

// Line reading for the stdio session: large chunks, one scan per byte, a hard length cap.
#include "mcp/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vdx::mcp {

bool lineReader::fill() {
  if (start_ > 0) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  // Read into a chunk that is never cleared, rather than into zero-filled room at the end of
  // buf_ that short lines mostly leave unused.
  if (!chunk_) chunk_ = std::make_unique_for_overwrite<char[]>(chunkBytes_);
  for (;;) {
    ssize_t n = ::read(fd_, chunk_.get(), chunkBytes_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = Error::fromErrno("read standard input", errno);
      return false;
    }
    if (n == 0) eof_ = true;
    buf_.append(chunk_.get(), static_cast<size_t>(n));
    return n > 0;
  }
}

Result<std::optional<std::string>> lineReader::next() {
  for (;;) {
    if (error_) return fail(*error_);
    const char* begin = buf_.data() + start_;
    size_t available = buf_.size() - start_;
    const void* nl = std::memchr(begin + scanned_, '\n', available - scanned_);
    if (nl != nullptr) {
      size_t len = static_cast<size_t>(static_cast<const char*>(nl) - begin);
      size_t end = len;
      if (end > 0 && begin[end - 1] == '\r') --end;
      if (end > maxLineBytes_) {
        error_ = Error::plain("input line is too long");
        continue;
      }
      std::string line(begin, end);
      start_ += len + 1;
      scanned_ = 0;
      return line;
    }
    scanned_ = available;
    // One byte past the cap may still be the "\r" of this line's "\r\n".
    size_t content = available;
    if (content == maxLineBytes_ + 1 && begin[maxLineBytes_] == '\r') --content;
    if (content > maxLineBytes_) {
      error_ = Error::plain("input line is too long");
      continue;
    }
    if (!eof_ && fill()) continue;
    if (error_) continue;
    // End of input: what is left is the last line, which has no "\n".
    std::string line = buf_.substr(start_);
    start_ = buf_.size();
    scanned_ = 0;
    if (line.empty()) return std::optional<std::string>();
    if (line.back() == '\r') line.pop_back();
    return line;
  }
}

}  // namespace vdx::mcp

// Picks the replies to requests 1 and 2 out of an MCP server's standard output.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace vdx::doctor {

// Longest line the doctor reads from its child, line feed included.
inline constexpr size_t kMaxChildLineBytes = 65536;
inline constexpr std::string_view kChildLineTooLongMessage =
    "MCP server output line exceeds 65536 bytes";

// Splits output into lines and keeps every JSON object whose "id" is the number 1 or 2 (a later
// one replaces an earlier); everything else (log lines, notifications, other ids) is skipped.
// A line longer than kMaxChildLineBytes with its line feed is an error that ends collection.
class replyCollector {
 public:
  // Takes the next chunk of output. An error means reading must stop.
  Status feed(std::string_view bytes);
  // The output has ended: a last line without its line feed is still taken.
  void finish();

  bool complete() const { return values_.count(1) == 1 && values_.count(2) == 1; }
  const std::map<int, Json>& values() const { return values_; }

 private:
  void takeLine(std::string_view line);

  std::string pending_;  // the start of a line whose line feed has not arrived yet
  std::map<int, Json> values_;
};

}  // namespace vdx::doctor

// Line splitting and reply selection for the doctor's MCP check.
#include "doctor/reply_collector.h"

namespace vdx::doctor {
namespace {

// 1 or 2 when `id` is that number (written as an integer or as a float), else 0.
int replyId(const Json& id) {
  if (id.is_number_integer() || id.is_number_unsigned()) {
    auto n = id.get<int64_t>();
    return n == 1 || n == 2 ? static_cast<int>(n) : 0;
  }
  if (id.is_number_float()) {
    double d = id.get<double>();
    return d == 1.0 ? 1 : d == 2.0 ? 2 : 0;
  }
  return 0;
}

}  // namespace

Status replyCollector::feed(std::string_view bytes) {
  pending_.append(bytes);
  size_t start = 0;
  for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
    if (nl - start + 1 > kMaxChildLineBytes) return fail(std::string(kChildLineTooLongMessage));
    takeLine(std::string_view(pending_).substr(start, nl - start));
    if (complete()) {
      pending_.clear();
      return {};
    }
  }
  pending_.erase(0, start);
  // A line that has already filled the whole allowance cannot end in time any more.
  if (pending_.size() >= kMaxChildLineBytes) return fail(std::string(kChildLineTooLongMessage));
  return {};
}

void replyCollector::finish() {
  if (!pending_.empty()) takeLine(pending_);
  pending_.clear();
}

void replyCollector::takeLine(std::string_view line) {
  auto parsed = parseJSON(line);
  if (!parsed || !parsed->is_object()) return;
  auto id = parsed->find("id");
  if (id == parsed->end()) return;
  if (int n = replyId(*id); n != 0) values_[n] = std::move(*parsed);
}

}  // namespace vdx::doctor

// Reading the job tools' arguments.
#include "mcp/job_arguments.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "jobs/job_store.h"
#include "mcp/limits.h"

namespace vdx::mcp {

bool jobIDFitsTool(std::string_view id, std::string_view prefix) {
  // The size test keeps substr in range. The prefix test rejects a valid "ag_" id given to the
  // "rk_" tool.
  return id.size() >= 3 && id.substr(0, 3) == prefix && jobs::validateJobID(id).has_value();
}

long long pollWaitMilliseconds(const Json& arguments) {
  long long wait = kDefaultWaitMs;
  auto it = arguments.is_object() ? arguments.find("wait_ms") : arguments.end();
  if (it != arguments.end() && it->is_number()) {
    if (it->is_number_unsigned()) {
      // Capping before the cast keeps values near 2^64 from turning negative.
      wait = static_cast<long long>(std::min<uint64_t>(it->get<uint64_t>(), kMaxWaitMs));
    } else if (it->is_number_integer()) {
      // Negative integers are taken as they are and become 0 at the final clamp.
      wait = it->get<long long>();
    } else {
      // Clamped before the conversion so that huge values cannot overflow it.
      double truncated = std::trunc(it->get<double>());
      // Worked examples: 1500.9 becomes 1500; -3.7 truncates to -3, clamps to -1 and ends as 0;
      // 1e300 becomes 25000.
      wait = static_cast<long long>(std::clamp(truncated, -1.0, double(kMaxWaitMs)));
    }
  }
  return std::clamp(wait, 0LL, kMaxWaitMs);
}

}  // namespace vdx::mcp

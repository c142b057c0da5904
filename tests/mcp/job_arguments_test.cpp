// The job tools' reading of "job_id" and "wait_ms".
#include "mcp/job_arguments.h"

#include <gtest/gtest.h>

namespace vdx::mcp {
namespace {

// An ID fits a tool only if it starts with that tool's prefix and the rest is one or more
// lowercase hex digits.
TEST(JobIDFitsTool, PrefixAndForm) {
  struct Case {
    const char* id;
    const char* prefix;
    bool fits;
  };
  const Case kCases[] = {
      {"rk_0123456789abcdef0123456789abcdef", "rk_", true},
      {"rk_a", "rk_", true},
      {"ag_0", "ag_", true},
      {"ag_0123", "rk_", false},  // the other kind of job
      {"rk_0123", "ag_", false},
      {"rk_", "rk_", false},
      {"rk_ABCDEF", "rk_", false},
      {"rk_abc ", "rk_", false},
      {"rk_abcg", "rk_", false},
      {"RK_abc", "rk_", false},
      {"", "rk_", false},
      {"rk", "rk_", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(jobIDFitsTool(c.id, c.prefix), c.fits);
  }
}

// Anything that is not a JSON number gives the default of 20000. Numbers are truncated toward zero
// and clamped to the range 0 to 25000. For example, 1500.9 gives 1500, -0.5 gives 0, and values
// beyond the 64-bit range clamp instead of overflowing.
TEST(PollWaitMilliseconds, NumbersTruncatedOthersDefaultThenClamped) {
  struct Case {
    const char* arguments;
    long long wait;
  };
  const Case kCases[] = {
      {R"({})", 20000},
      {R"({"wait_ms":null})", 20000},
      {R"({"wait_ms":"5000"})", 20000},
      {R"({"wait_ms":true})", 20000},
      {R"({"wait_ms":[100]})", 20000},
      {R"({"wait_ms":0})", 0},
      {R"({"wait_ms":-5})", 0},
      {R"({"wait_ms":-0.5})", 0},
      {R"({"wait_ms":1500.9})", 1500},
      {R"({"wait_ms":1500})", 1500},
      {R"({"wait_ms":25000})", 25000},
      {R"({"wait_ms":25001})", 25000},
      {R"({"wait_ms":1e300})", 25000},
      {R"({"wait_ms":-1e300})", 0},
      {R"({"wait_ms":18446744073709551615})", 25000},
      {R"({"wait_ms":-9223372036854775808})", 0},
      {R"({"wait_ms":2.5e4})", 25000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arguments);
    auto args = parseJSON(c.arguments);
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(pollWaitMilliseconds(*args), c.wait);
  }
}

}  // namespace
}  // namespace vdx::mcp

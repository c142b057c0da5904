// Three-part numeric version comparison.
#include <gtest/gtest.h>

#include "catalog/catalog_format.h"

namespace vdx::catalog {
namespace {

// Each side must be exactly three dot-separated numbers, with no spaces or suffix and each within
// the signed 64-bit range (9223372036854775807 passes, one more fails); a malformed side makes the
// answer false even when the other side looks smaller.
TEST(VersionAtLeast, ComparesNumericallyAndRejectsMalformedVersions) {
  struct Case {
    const char* have;
    const char* want;
    bool expected;
  };
  const Case kCases[] = {
      {"1.2.3", "1.2.3", true},
      {"1.10.0", "1.9.9", true},  // numeric, not textual
      {"1.9.9", "1.10.0", false},
      {"2.0.0", "1.99.99", true},
      {"0.5.3", "0.5.4", false},
      {"01.02.03", "1.2.3", true},  // leading zeros ignored
      {"1.2.3", "01.02.03", true},
      {"+1.2.3", "1.2.3", true},  // the parser's sign character
      {"-0.0.0", "0.0.0", true},
      {"9223372036854775807.0.0", "1.0.0", true},
      {"9223372036854775808.0.0", "0.0.0", false},  // does not fit 64 bits
      {"1.2", "0.0.0", false},
      {"1.2.3.4", "0.0.0", false},
      {"1..3", "0.0.0", false},
      {"1.2.", "0.0.0", false},
      {"a.2.3", "0.0.0", false},
      {"1.-2.3", "0.0.0", false},
      {"1.2.3-beta", "0.0.0", false},
      {" 1.2.3", "0.0.0", false},
      {"1.2.3 ", "0.0.0", false},
      {"1.+.3", "0.0.0", false},
      {"", "0.0.0", false},
      {"1.2.3", "1.2", false},  // an invalid want is never reached
      {"1.2.3", "x", false},
  };
  for (const Case& c : kCases) {
    // The trace names the failing pair, such as "1.9.9 >= 1.10.0".
    SCOPED_TRACE(std::string(c.have) + " >= " + c.want);
    EXPECT_EQ(versionAtLeast(c.have, c.want), c.expected);
  }
}

// Zero parts and zero-padded parts count as valid, but two parts do not.
TEST(VersionAtLeast, ValidVersionIsAtLeastZero) {
  EXPECT_TRUE(isValidVersion("0.0.0"));
  EXPECT_TRUE(isValidVersion("00.05.03"));
  EXPECT_FALSE(isValidVersion("0.5"));
}

}  // namespace
}  // namespace vdx::catalog

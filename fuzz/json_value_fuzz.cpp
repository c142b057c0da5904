// Any bytes through the JSON reader; whatever it accepts must encode and read back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = vdx::parseJSON(text);
  if (!value) return 0;
  for (bool htmlSafe : {false, true}) {
    auto encoded = vdx::encodeJSON(*value, {.indent = false, .htmlSafe = htmlSafe});
    if (!encoded) std::abort();  // everything the reader gives is encodable
    auto again = vdx::parseJSON(*encoded);
    if (!again || vdx::encodeJSON(*again, {.indent = false, .htmlSafe = htmlSafe}) != encoded) {
      std::abort();
    }
  }
  (void)vdx::jsonDocumentText(*value);
  return 0;
}

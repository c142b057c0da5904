// A feature input schema and call arguments, the first line being the schema and the rest the
// arguments: whatever the schema check accepts must then take any arguments without crashing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"
#include "catalog/catalog_constants.h"
#include "catalog/feature_schema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t newline = text.find('\n');
  std::string_view schemaText = text.substr(0, newline);
  std::string_view argsText = newline == std::string_view::npos ? "" : text.substr(newline + 1);

  auto schema = vdx::parseJSON(schemaText);
  if (!schema) return 0;
  if (!vdx::catalog::validateFeatureSchema(*schema)) return 0;

  // Absent arguments count as an empty object: both must give the same verdict.
  auto none = vdx::catalog::validateFeatureArgs(*schema, vdx::Json(nullptr));
  auto empty = vdx::catalog::validateFeatureArgs(*schema, vdx::Json::object());
  if (none.has_value() != empty.has_value()) std::abort();

  // Calls always hand over an object (the dispatcher's "arguments" member, or an empty one).
  auto args = vdx::parseJSON(argsText);
  if (!args || !args->is_object()) return 0;
  auto fits = vdx::catalog::validateFeatureArgs(*schema, *args);
  if (fits) {
    // Accepted arguments have a compact encoding within the size bound.
    auto encoded = vdx::encodeJSON(*args, {.indent = false, .htmlSafe = true});
    if (!encoded || encoded->size() > vdx::catalog::kMaxFeatureArgsBytes) std::abort();
  } else if (fits.error().message.empty()) {
    std::abort();
  }
  return 0;
}

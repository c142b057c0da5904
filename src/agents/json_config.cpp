// readJSONConfig and the strict parse used by inspect and remove.
#include "agents/json_config.h"

#include "agents/file_io.h"
#include "base/text.h"

namespace vdx::agents {

Result<Json> parseJSONConfigObject(std::string_view content, const std::string& path) {
  auto parsed = parseJSON(content);
  if (!parsed) return fail(path + ": " + parsed.error().message);
  // A file that holds only null has nothing configured in it; reading it as an empty object
  // keeps every caller on the ordinary path instead of special-casing a value that has no
  // members to keep.
  if (parsed->is_null()) return Json::object();
  if (!parsed->is_object()) {
    return fail(path + ": the top level is " + std::string(parsed->type_name()) +
                ", not a JSON object");
  }
  return parsed;
}

Result<Json> readJSONConfig(const std::string& path) {
  auto content = readFileIfExists(path);
  if (!content) return fail(content.error());
  if (!*content || trimUnicode(**content).empty()) return Json::object();
  return parseJSONConfigObject(**content, path);
}

}  // namespace vdx::agents

// The closed JSON Schema subset of catalog features, and the check of call arguments against it.
#pragma once

#include "base/error.h"
#include "base/json.h"

namespace vdx::catalog {

// No error when `schema` (null stands for absent) lies inside the feature-schema subset;
// otherwise a plain error with the first failing rule's message. Pure and thread-safe.
[[nodiscard]] Status validateFeatureSchema(const Json& schema);

// No error when `args` (an object; null stands for absent, i.e. empty) fits `schema`, which must
// be one validateFeatureSchema accepted. Otherwise a plain error such as
// "invalid value for <name>". Pure and thread-safe.
[[nodiscard]] Status validateFeatureArgs(const Json& schema, const Json& args);

}  // namespace vdx::catalog

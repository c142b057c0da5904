// `doctor` and `start`: the self-test.
#include "cmd/connector/commands.h"

namespace vdx::cli {

Status doctorCommand(const CommandContext&) { return fail("doctor is not available in this build"); }

}  // namespace vdx::cli

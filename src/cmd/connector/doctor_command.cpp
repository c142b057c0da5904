// `doctor` and `start`: the self-test, printed whatever its verdict.
#include "base/json.h"
#include "cmd/connector/commands.h"
#include "doctor/doctor.h"

namespace vdx::cli {

Status doctorCommand(const CommandContext& ctx) {
  return writeJSON(doctor::runDoctor(ctx.executable, ctx.home), true);
}

}  // namespace vdx::cli

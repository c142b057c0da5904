// startThread: std::thread's refusal (std::system_error) turned into an error value.
#include "base/thread_start.h"

#include <system_error>

namespace vdx {

Result<std::thread> startThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return fail(e.code().message());
  }
}

}  // namespace vdx

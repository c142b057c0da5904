// Starting a thread as a value: a process or memory limit can make the system refuse one, and
// that must be an error the caller handles, not an exception that ends the process.
#pragma once

#include <functional>
#include <thread>

#include "base/error.h"

namespace vdx {

// A running thread for `body`, or the system's refusal as an error carrying its text.
[[nodiscard]] Result<std::thread> startThread(std::function<void()> body);

}  // namespace vdx

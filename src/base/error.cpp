// errno to text, in one place.
#include "base/error.h"

#include <cstring>

namespace vdx {

Error Error::fromErrno(const std::string& what, int errnum) {
  std::string text = std::strerror(errnum);
  return Error::plain(what.empty() ? text : what + ": " + text);
}

}  // namespace vdx

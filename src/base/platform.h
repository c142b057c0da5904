// What the connector asks of the operating system about itself and its user.
#pragma once

#include <string>

#include "base/error.h"

namespace vdx {

// Absolute path of the running executable with every symbolic link resolved.
Result<std::string> executablePath();
// The user's home directory: $HOME; an error ("$HOME is not defined") when unset or empty.
Result<std::string> homeDirectory();

// VDX_EXTENSION_ID when set and not empty, else the built-in default; read afresh each call.
std::string extensionID();
// "chrome-extension://" + extensionID() (no final slash).
std::string extensionOrigin();
// VDX_BROWSER_PATH, or empty text.
std::string browserPathOverride();

}  // namespace vdx

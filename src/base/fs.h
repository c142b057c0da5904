// File helpers over POSIX with errors as values.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vdx {

// Reads the whole file. `maxBytes` > 0 fails with "file too large" past that size.
Result<std::string> readFile(const std::string& path, size_t maxBytes = 0);
// True when something exists at the path (symbolic links followed).
bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
// Joins two path pieces with exactly one '/'.
std::string joinPath(std::string_view a, std::string_view b);
// Parent directory of a path ("." when it has none).
std::string parentPath(std::string_view path);
// Creates the directory and its missing parents with `mode`; existing directories are fine.
Status makeDirectories(const std::string& path, unsigned mode);
// Makes `path` absolute against the working directory and removes ".", ".." and doubled '/'.
Result<std::string> absoluteCleanPath(const std::string& path);

}  // namespace vdx

// A fresh private directory for a fuzz target's files, under $TMPDIR when set (scripts/fuzz
// points it at a memory-backed file system, since these targets write files on every input).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <string>

inline std::string makeScratchDir(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/vdx-fuzz-" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

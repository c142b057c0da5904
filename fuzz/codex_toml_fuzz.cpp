// Codex's config.toml text operations over any text, with the executable path taken from the
// input's first line: the managed block must name it exactly and come out again cleanly.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agents/codex_toml.h"
#include "base/text.h"

namespace {

using vdx::agents::kManagedEndMarker;
using vdx::agents::kManagedStartMarker;

// The base text configureCodex keeps in front of the managed block.
std::string baseText(std::string_view content) {
  std::string base =
      vdx::agents::removeExistingCodexServer(vdx::agents::removeManagedTOML(content));
  base.erase(base.find_last_not_of("\r\n \t") + 1);
  return base;
}

bool holdsMarker(std::string_view text) {
  return text.find(kManagedStartMarker) != std::string_view::npos ||
         text.find(kManagedEndMarker) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t newline = text.find('\n');
  std::string_view executable = newline == std::string_view::npos
                                    ? std::string_view("/usr/local/bin/vdx")
                                    : text.substr(0, newline);

  std::string managedRemoved = vdx::agents::removeManagedTOML(text);
  std::string serverRemoved = vdx::agents::removeExistingCodexServer(text);
  (void)vdx::agents::codexConfiguredCommand(text);
  (void)vdx::agents::codexConfiguredCommand(managedRemoved);
  if (serverRemoved.find("\n\n\n") != std::string::npos) std::abort();

  std::string block = vdx::agents::managedCodexBlock(executable);
  // Paths are UTF-8; for them the quoted command reads back byte for byte.
  if (vdx::isValidUTF8(executable) && vdx::agents::codexConfiguredCommand(block) != executable) {
    std::abort();
  }

  // configureCodex's new text; cutting its managed block out again leaves the base text, stray
  // start markers in it included.
  std::string base = baseText(text);
  std::string configured = base.empty() ? block + "\n" : base + "\n\n" + block + "\n";
  if (base.find(kManagedEndMarker) == std::string::npos && !holdsMarker(executable)) {
    if (vdx::agents::removeManagedTOML(configured) != base + "\n") std::abort();
  }
  return 0;
}

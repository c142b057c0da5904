// Which Chromium browser and profile hold the companion extension, and the command that opens
// a URL there.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace vdx::jobs {

struct browserCandidate {
  std::string name;
  std::string executable;                   // absolute path inside the application bundle
  std::vector<std::string> extensionRoots;  // user-data directories ("Local State", profiles)
  std::string profile;                      // chosen profile directory name; empty if none
};

// The four known browsers under `home`, in order of preference.
std::vector<browserCandidate> browserCandidates(std::string_view home);

// The profile directory of `candidate` that holds the extension: "Local State"'s
// profile.last_used first, then the profile directories in byte order. Empty when none does.
std::string browserExtensionProfile(const browserCandidate& candidate,
                                    std::string_view extensionID);

// The first installed candidate holding the extension, else the first installed one (empty
// profile), else the error "no supported Chromium browser was found".
[[nodiscard]] Result<browserCandidate> selectBrowser(
    const std::vector<browserCandidate>& candidates, std::string_view extensionID);
[[nodiscard]] Result<browserCandidate> selectBrowser(std::string_view home,
                                                     std::string_view extensionID);

// Makes the candidate table for a home directory; tests pass one that points into a temp dir.
using candidateSource = std::function<std::vector<browserCandidate>(std::string_view home)>;

// The command (not started) that opens `url`. VDX_BROWSER_PATH, when set and not empty, is run
// with the URL as its only argument and nothing else is looked at; otherwise the home directory
// and the extension ID (VDX_EXTENSION_ID or the default) are read now and the browser chosen
// from `candidates(home)`.
[[nodiscard]] Result<Command> browserLaunchCommand(std::string_view url,
                                                   const candidateSource& candidates);
[[nodiscard]] Result<Command> browserLaunchCommand(std::string_view url);

}  // namespace vdx::jobs

// Finds the installed Chromium browser and profile that hold the extension, and the command
// that opens a URL there.
#include "jobs/browser_discovery.h"

#include <dirent.h>

#include <algorithm>

#include "base/fs.h"
#include "base/json.h"
#include "base/platform.h"
#include "jobs/wire.h"

namespace vdx::jobs {

namespace {

// Names of the entries of a directory in ascending byte order; empty when it cannot be read.
std::vector<std::string> sortedEntries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  // Sorting makes the fallback profile choice independent of the order in which readdir returns
  // entries, so "Default" comes before "Profile 1".
  std::sort(names.begin(), names.end());
  return names;
}

bool holdsExtension(const std::string& root, std::string_view profile,
                    std::string_view extensionID) {
  // Only the existence of <root>/<profile>/Extensions/<extensionID> is tested; plain files in the
  // root also reach here and simply fail the test.
  return pathExists(joinPath(joinPath(joinPath(root, profile), "Extensions"), extensionID));
}

// "Local State"'s profile.last_used, or empty when the file or the member is not usable.
std::string lastUsedProfile(const std::string& root) {
  Result<std::string> text = readFile(joinPath(root, "Local State"));
  // Each failure below yields an empty name, which the caller reads as having no last-used profile
  // to try.
  if (!text) return {};
  Result<Json> state = parseJSON(*text);
  if (!state || !state->is_object()) return {};
  auto profile = state->find("profile");
  if (profile == state->end() || !profile->is_object()) return {};
  return memberString(*profile, "last_used");
}

}  // namespace

std::vector<browserCandidate> browserCandidates(std::string_view home) {
  const std::string base = joinPath(joinPath(home, "Library"), "Application Support");
  return {
      {"Google Chrome",
       "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
       {joinPath(joinPath(base, "Google"), "Chrome")},
       ""},
      {"Microsoft Edge",
       "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
       {joinPath(base, "Microsoft Edge")},
       ""},
      {"Brave Browser",
       "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser",
       {joinPath(joinPath(base, "BraveSoftware"), "Brave-Browser")},
       ""},
      {"Chromium",
       "/Applications/Chromium.app/Contents/MacOS/Chromium",
       {joinPath(base, "Chromium")},
       ""},
  };
}

std::string browserExtensionProfile(const browserCandidate& candidate,
                                    std::string_view extensionID) {
  for (const std::string& root : candidate.extensionRoots) {
    std::string lastUsed = lastUsedProfile(root);
    // The last-used profile wins over byte order. If both "Default" and "Profile 2" hold the
    // extension and "Profile 2" was last used, "Profile 2" is returned.
    if (!lastUsed.empty() && holdsExtension(root, lastUsed, extensionID)) return lastUsed;
    // The last-used profile may be tested again here; it already failed above, so the result is
    // unchanged.
    for (const std::string& entry : sortedEntries(root)) {
      if (holdsExtension(root, entry, extensionID)) return entry;
    }
  }
  return {};
}

Result<browserCandidate> selectBrowser(const std::vector<browserCandidate>& candidates,
                                       std::string_view extensionID) {
  // First pass: the first installed candidate in table order that has a profile holding the
  // extension.
  for (const browserCandidate& c : candidates) {
    if (!pathExists(c.executable)) continue;
    std::string profile = browserExtensionProfile(c, extensionID);
    if (profile.empty()) continue;
    browserCandidate chosen = c;
    chosen.profile = std::move(profile);
    return chosen;
  }
  // Second pass: no installed browser holds the extension, so the first installed one is taken
  // with an empty profile.
  for (const browserCandidate& c : candidates) {
    if (!pathExists(c.executable)) continue;
    browserCandidate chosen = c;
    chosen.profile.clear();
    return chosen;
  }
  return fail(std::string(kNoBrowserMessage));
}

Result<browserCandidate> selectBrowser(std::string_view home, std::string_view extensionID) {
  return selectBrowser(browserCandidates(home), extensionID);
}

Result<Command> browserLaunchCommand(std::string_view url, const candidateSource& candidates) {
  // With the override set, the home directory and extension ID are never read, so failures in them
  // cannot stop the launch.
  if (std::string program = browserPathOverride(); !program.empty()) {
    return Command{std::move(program), {std::string(url)}};
  }
  Result<std::string> home = homeDirectory();
  if (!home) return fail(home.error());
  Result<browserCandidate> chosen = selectBrowser(candidates(*home), extensionID());
  if (!chosen) return fail(chosen.error());
  Command command{chosen->executable, {}};
  // The profile flag is added only when a holding profile was found; otherwise the browser picks
  // its own profile.
  if (!chosen->profile.empty()) command.args.push_back("--profile-directory=" + chosen->profile);
  // The URL is always the last argument, after any profile flag.
  command.args.emplace_back(url);
  return command;
}

Result<Command> browserLaunchCommand(std::string_view url) {
  // Uses the standard macOS bundle table; tests call the other overload with their own source.
  return browserLaunchCommand(url, candidateSource(browserCandidates));
}

}  // namespace vdx::jobs

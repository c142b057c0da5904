// Installing the executable for the current user and registering it with Chromium browsers.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace vdx::nativehost {

// <home>/Library/Application Support/Vendrix/AgentConnector
std::string installDirectory(const std::string& home);
// The installed executable "vdx-agent-connector" inside installDirectory(home).
std::string installedExecutablePath(const std::string& home);

// The manifest paths of Google Chrome, Microsoft Edge, Brave and Chromium, in that order.
std::vector<std::string> nativeManifestPaths(const std::string& home);

// The host manifest that lets only the companion extension (VDX_EXTENSION_ID, read now) start
// `executable`.
Json nativeManifest(const std::string& executable);

// Writes the four manifests for `executable`, which must be absolute. Folders are created with
// mode 0700, new manifests with 0600; existing manifests are rewritten in place. Returns
// {"host", "installed", "manifest", "manifests"}.
Result<Json> installNativeHost(const std::string& home, const std::string& executable);

// Deletes the four manifests (missing ones are skipped) and returns {"host", "removed"}.
Result<Json> uninstallNativeHost(const std::string& home);

// Copies the running executable to installedExecutablePath(home) through an exclusively created
// temporary file and one rename (so an earlier installation is never half overwritten), then
// registers the installed copy. Running from the install location copies nothing. Returns
// {"executable", "installed", "native_host"}.
Result<Json> installLocal(const std::string& executable, const std::string& home);

}  // namespace vdx::nativehost

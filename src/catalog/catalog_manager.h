// The catalog in force for one serve process: cache loading, conditional refresh, lookups.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "catalog/catalog_constants.h"
#include "catalog/catalog_format.h"

namespace vdx::catalog {

// Where the catalog comes from and how it is trusted. Production values come from the build
// (builtInCatalogSettings); tests point it at a local server.
struct catalogSettings {
  std::string endpoint;     // the catalog URL
  std::string allowedHost;  // the only host name a download may come from
  std::string publicKey;    // Ed25519 public key, standard Base64 text; empty means no catalog
  std::string caFile;       // CA bundle for the download; empty uses the system's trust store
  std::chrono::milliseconds timeout = kCatalogRequestTimeout;  // whole request, body included
};

// The build-time settings: endpoint and CA file from the build options, the allowed host taken
// from the endpoint's host name.
catalogSettings builtInCatalogSettings();

// The cache file under `home`; with an empty home the path is relative to the working directory.
std::string catalogCachePath(const std::string& home);

class catalogManager {
 public:
  // Decodes the key, loads the cache file when it holds a verified catalog; no network access.
  // Never fails: a missing or bad key or cache just means no catalog.
  catalogManager(const std::string& home, catalogSettings settings);
  catalogManager(const catalogManager&) = delete;
  catalogManager& operator=(const catalogManager&) = delete;

  // Set once, before the first refresh. Called on the refreshing thread, with no lock of the
  // manager held, after a refresh installed a catalog whose payload bytes differ from before.
  void setOnChanged(std::function<void()> onChanged);

  // Checks the endpoint (at most once per five minutes unless `force`) and installs a newer
  // verified catalog. No error when nothing had to be done, on 304, or when a download was
  // accepted; otherwise the error, and the catalog in force, its ETag and the cache stay.
  // Safe from any thread; refreshes never overlap (a second one waits for the first).
  [[nodiscard]] Status refresh(bool force = false);

  // The catalog's tools sorted by name (copies).
  std::vector<catalogTool> list() const;
  // The same as MCP tool definitions, ready to append to a "tools/list" reply.
  std::vector<Json> listDefinitions() const;
  // A copy of the named catalog tool, or nothing.
  std::optional<catalogTool> lookup(const std::string& name) const;
  // True when a tool of the catalog in force has the executor "extension.feature.v1".
  bool hasExtensionFeatures() const;
  // True when the connector holds a usable publisher key (so the tool list can change).
  bool hasPublisherKey() const { return !key_.empty(); }
  // The "catalog_version" in force; 0 when there is none.
  int64_t catalogVersion() const;

 private:
  void loadCache();

  const std::string cachePath_;
  const catalogSettings settings_;
  const std::string key_;  // 32 raw bytes, or empty

  // Serialises refreshes; always taken before mu_.
  std::mutex refreshMu_;

  // Guards payload_, tools_, digest_, etag_, nextCheck_ and onChanged_.
  mutable std::shared_mutex mu_;
  catalogPayload payload_;
  std::map<std::string, catalogTool> tools_;
  std::string digest_ = std::string(32, '\0');  // SHA-256 of the payload bytes in force
  std::string etag_;
  std::chrono::steady_clock::time_point nextCheck_{};
  std::function<void()> onChanged_;
};

// The production manager for `home` (empty when unknown), with the build-time settings.
std::unique_ptr<catalogManager> newCatalogManager(const std::string& home);

}  // namespace vdx::catalog

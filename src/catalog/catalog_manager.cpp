// The catalog in force: loaded from the cache at start, replaced only by newer verified downloads.
#include "catalog/catalog_manager.h"

#include <utility>

#include "agents/atomic_write.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "catalog/catalog_envelope.h"
#include "catalog/catalog_http.h"

namespace vdx::catalog {
namespace {

// Gives the raw key bytes, or an empty string when the text is empty, is not Base64, or does not
// decode to exactly kEd25519PublicKeyBytes; the empty result is what refresh and hasPublisherKey
// take as having no key.
std::string decodePublicKey(const std::string& text) {
  if (text.empty()) return {};
  auto key = base64Decode(text);
  if (!key || key->size() != kEd25519PublicKeyBytes) return {};
  return *key;
}

}  // namespace

// Each part is appended after a '/' unless the path so far is empty or already ends in one, so
// home "/Users/a/" gives "/Users/a/Library/Application
// Support/Vendrix/AgentConnector/tool-catalog-cache.json" with no doubled slash.
std::string catalogCachePath(const std::string& home) {
  std::string path = home.empty() ? std::string() : home;
  for (std::string_view part :
       {"Library", "Application Support", "Vendrix", "AgentConnector", "tool-catalog-cache.json"}) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += part;
  }
  return path;
}

// key_ is built from settings_.publicKey, not from the moved-from parameter, which works because
// key_ is declared after settings_; loadCache runs last, once the key it verifies with is in
// place.
catalogManager::catalogManager(const std::string& home, catalogSettings settings)
    : cachePath_(catalogCachePath(home)),
      settings_(std::move(settings)),
      key_(decodePublicKey(settings_.publicKey)) {
  loadCache();
}

std::unique_ptr<catalogManager> newCatalogManager(const std::string& home) {
  return std::make_unique<catalogManager>(home, builtInCatalogSettings());
}

void catalogManager::setOnChanged(std::function<void()> onChanged) {
  std::unique_lock lock(mu_);
  onChanged_ = std::move(onChanged);
}

// Any fault means starting without a catalog; nothing is reported.
void catalogManager::loadCache() {
  // The cached envelope is checked with the same key and rules as a download, so a cache file that
  // fails either is ignored; its ETag is kept so the first refresh can ask for a 304.
  auto text = readFile(cachePath_, kMaxCatalogBytes);
  if (!text) return;
  auto cache = decodeCache(*text);
  if (!cache) return;
  auto catalog = validateCatalog(cache->Envelope.Payload, cache->Envelope.Signature, key_);
  if (!catalog) return;
  std::unique_lock lock(mu_);
  payload_ = std::move(catalog->payload);
  tools_ = std::move(catalog->tools);
  etag_ = cache->ETag;
  digest_ = sha256(cache->Envelope.Payload);
}

Status catalogManager::refresh(bool force) {
  if (key_.empty()) return {};  // without a key no catalog is ever downloaded
  std::unique_lock refreshLock(refreshMu_);

  std::string etag;
  {
    std::shared_lock lock(mu_);
    // nextCheck_ starts as a default time point, so the first unforced refresh is not held back;
    // refreshMu_ keeps other refreshes out of the gap between this read and the write below.
    if (!force && std::chrono::steady_clock::now() < nextCheck_) return {};
    etag = etag_;
  }
  {
    // Moved before any network access, so a failing or slow endpoint is not retried by
    // unforced refreshes for the next few minutes.
    std::unique_lock lock(mu_);
    nextCheck_ = std::chrono::steady_clock::now() + kRefreshSpacing;
  }

  if (auto ready = httpClientReady(); !ready)
    return fail("catalog request failed: " + ready.error().message);
  auto origin = parseURL(settings_.endpoint);
  // The endpoint must parse as https with a host exactly equal to allowedHost; any other origin is
  // refused before a request is sent.
  if (!origin || origin->scheme != "https" || origin->host != settings_.allowedHost) {
    return fail(std::string(kErrOriginNotAllowed));
  }
  auto response = fetchCatalog(settings_, etag);
  if (!response) return std::unexpected(response.error());
  // On 304 the catalog, its ETag and the cache stay as they are; only nextCheck_ has moved.
  if (response->status == 304) return {};
  if (response->status != 200) return fail("catalog HTTP " + std::to_string(response->status));
  if (response->bodyFailed || response->body.size() > kMaxCatalogBytes) {
    return fail(std::string(kErrResponseTooLarge));
  }

  auto envelope = decodeEnvelope(response->body);
  if (!envelope) return std::unexpected(envelope.error());
  auto catalog = validateCatalog(envelope->Payload, envelope->Signature, key_);
  if (!catalog) return std::unexpected(catalog.error());

  std::string digest = sha256(envelope->Payload);
  {
    std::shared_lock lock(mu_);
    // With version 7 in force, version 6 is a rollback, version 7 with other payload bytes is
    // refused, version 7 with the same bytes is accepted (the cache gets the new ETag but
    // onChanged is not run), and version 8 is installed. payload_ cannot change before the install
    // below, since only refreshes replace it and they hold refreshMu_.
    if (catalog->payload.CatalogVersion < payload_.CatalogVersion) {
      return fail(std::string(kErrRollback));
    }
    if (catalog->payload.CatalogVersion == payload_.CatalogVersion && digest != digest_) {
      return fail(std::string(kErrVersionNotIncremented));
    }
  }

  catalogCache cache{response->etag, std::move(*envelope)};
  // The cache is written before the install, so a failed write returns with the catalog in force,
  // its ETag and the cache file unchanged.
  if (auto st = agents::atomicWrite(cachePath_, encodeCache(cache)); !st) return st;

  std::string oldDigest;
  std::function<void()> onChanged;
  {
    std::unique_lock lock(mu_);
    oldDigest = std::exchange(digest_, digest);
    payload_ = std::move(catalog->payload);
    tools_ = std::move(catalog->tools);
    etag_ = response->etag;
    onChanged = onChanged_;
  }
  // The hook runs with no lock of the manager held, so it may call back into the manager.
  refreshLock.unlock();
  if (oldDigest != digest && onChanged) onChanged();
  return {};
}

// tools_ is a std::map, so the copies come out in ascending byte order of name.
std::vector<catalogTool> catalogManager::list() const {
  std::shared_lock lock(mu_);
  std::vector<catalogTool> tools;
  tools.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) tools.push_back(tool);
  return tools;
}

std::vector<Json> catalogManager::listDefinitions() const {
  std::shared_lock lock(mu_);
  std::vector<Json> definitions;
  definitions.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) definitions.push_back(mcpToolDefinition(tool));
  return definitions;
}

std::optional<catalogTool> catalogManager::lookup(const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = tools_.find(name);
  if (it == tools_.end()) return std::nullopt;
  return it->second;
}

bool catalogManager::hasExtensionFeatures() const {
  std::shared_lock lock(mu_);
  for (const auto& [name, tool] : tools_) {
    if (tool.Executor == kExtensionFeatureExecutor) return true;
  }
  return false;
}

int64_t catalogManager::catalogVersion() const {
  std::shared_lock lock(mu_);
  return payload_.CatalogVersion;
}

}  // namespace vdx::catalog

// The catalog settings compiled into this binary. Kept alone in its file so that a test build of
// the connector can link its own copy, compiled against other build options, in place of this one.
#include "build_config.h"
#include "catalog/catalog_manager.h"

namespace vdx::catalog {

catalogSettings builtInCatalogSettings() {
  catalogSettings settings;
  settings.endpoint = build::kCatalogURL;
  settings.allowedHost = build::kCatalogHost;
  settings.publicKey = build::kCatalogPublicKey;
  settings.caFile = build::kCatalogCAFile;
  return settings;
}

}  // namespace vdx::catalog

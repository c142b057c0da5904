// The HTTPS download of the catalog and the URL check, the only code that talks to libcurl.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "catalog/catalog_manager.h"

namespace vdx::catalog {

struct urlParts {
  std::string scheme;  // lower case
  std::string host;    // host name without port (IPv6 addresses without brackets)
};
// Nothing when the text is not an absolute URL with a host, or when libcurl cannot be loaded
// (see httpClientReady).
std::optional<urlParts> parseURL(const std::string& url);

// Whether libcurl could be loaded; its error otherwise. Checked before parseURL where a URL
// that cannot be read must not be mistaken for a refused one.
[[nodiscard]] Status httpClientReady();

// What came back once the response headers had arrived.
struct catalogResponse {
  long status = 0;
  std::string etag;         // the ETag header as sent; empty when absent
  std::string body;         // at most kCatalogReadLimit bytes
  bool bodyFailed = false;  // reading the body stopped early (limit reached, time-out, reset)
};

// GET of settings.endpoint with the settings' time-out for the whole exchange, no redirects,
// https only, and "If-None-Match: <etag>" when etag is not empty. Fails with the client's
// message when no response headers arrived (name resolution, connection, TLS, time-out).
[[nodiscard]] Result<catalogResponse> fetchCatalog(const catalogSettings& settings,
                                                   const std::string& etag);

}  // namespace vdx::catalog

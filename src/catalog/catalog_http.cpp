// libcurl adapter for the catalog download: one GET with a hard time-out and a capped body.
#include "catalog/catalog_http.h"

#include <cstdlib>
#include <memory>

#include "base/constants.h"
#include "base/text.h"
#include "catalog/catalog_constants.h"
#include "catalog/curl_library.h"

namespace vdx::catalog {
namespace {

struct EasyDeleter {
  const curlLibrary* lib;
  void operator()(CURL* c) const { lib->easy_cleanup(c); }
};
struct SlistDeleter {
  const curlLibrary* lib;
  void operator()(curl_slist* l) const { lib->slist_free_all(l); }
};
struct UrlDeleter {
  const curlLibrary* lib;
  void operator()(CURLU* u) const { lib->url_cleanup(u); }
};

// Collects the body up to the read limit; one byte past the cap is enough to know it is too
// large, so the transfer is stopped there instead of reading it whole.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<catalogResponse*>(user);
  size_t n = size * count;
  size_t room = kCatalogReadLimit - response->body.size();
  if (n > room) {
    response->body.append(data, room);
    return 0;  // stops the transfer with a write error
  }
  response->body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<catalogResponse*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (startsWith(line, "HTTP/")) {
    response->etag.clear();  // a new response (after an interim 1xx) starts afresh
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && toLowerASCII(line.substr(0, colon)) == "etag" &&
      response->etag.empty()) {
    response->etag = std::string(trimASCII(line.substr(colon + 1)));
  }
  return n;
}

// Proxies from the environment stay in use for the real endpoint, but never for loopback.
std::string noProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"NO_PROXY", "no_proxy"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      list += ",";
      list += v;
    }
  }
  return list;
}

}  // namespace

Status httpClientReady() {
  if (auto lib = loadCurl(); !lib) return std::unexpected(lib.error());
  return {};
}

std::optional<urlParts> parseURL(const std::string& url) {
  auto lib = loadCurl();
  if (!lib) return std::nullopt;
  const curlLibrary& curl = **lib;
  std::unique_ptr<CURLU, UrlDeleter> u(curl.url(), UrlDeleter{*lib});
  if (!u || curl.url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  urlParts parts;
  for (auto [part, out] :
       {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* text = nullptr;
    if (curl.url_get(u.get(), part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    *out = text;
    curl.free(text);
  }
  parts.scheme = toLowerASCII(parts.scheme);
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  if (parts.host.empty()) return std::nullopt;
  return parts;
}

Result<catalogResponse> fetchCatalog(const catalogSettings& settings, const std::string& etag) {
  auto lib = loadCurl();
  if (!lib) return fail("catalog request failed: " + lib.error().message);
  const curlLibrary& curl = **lib;
  std::unique_ptr<CURL, EasyDeleter> handle(curl.easy_init(), EasyDeleter{*lib});
  if (!handle) return fail("catalog request: cannot create HTTP client");
  CURL* c = handle.get();
  catalogResponse response;
  char errorText[CURL_ERROR_SIZE] = {};
  std::string userAgent = "vdx-agent-connector/" + std::string(kConnectorVersion);
  std::string noProxy = noProxyList();

  std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{*lib});
  if (!etag.empty()) {
    std::string header = "If-None-Match: " + etag;
    headers.reset(curl.slist_append(nullptr, header.c_str()));
    if (!headers) return fail("catalog request: out of memory");
  }

  curl.easy_setopt(c, CURLOPT_URL, settings.endpoint.c_str());
  curl.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
  curl.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
  curl.easy_setopt(c, CURLOPT_USERAGENT, userAgent.c_str());
  curl.easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl.easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl.easy_setopt(c, CURLOPT_WRITEDATA, &response);
  curl.easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl.easy_setopt(c, CURLOPT_HEADERDATA, &response);
  if (!settings.caFile.empty()) curl.easy_setopt(c, CURLOPT_CAINFO, settings.caFile.c_str());
  if (headers) curl.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl.easy_perform(c);
  long status = 0;
  curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = status;
  if (rc != CURLE_OK) {
    // Once the headers are in, a failure can only have happened while reading the body.
    if (status != 0) {
      response.bodyFailed = true;
      return response;
    }
    std::string detail = errorText[0] ? std::string(errorText) : curl.easy_strerror(rc);
    return fail("catalog request failed: " + detail);
  }
  return response;
}

}  // namespace vdx::catalog

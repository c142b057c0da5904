// libcurl, loaded on first use. Only a catalog download needs it, and linking it would make
// every start of the executable map and relocate its two dozen dependencies (TLS, Kerberos,
// LDAP, SSH, ...), which is most of the cost of a short `serve` or `doctor` run.
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace vdx::catalog {

// The functions of libcurl this program calls, under their own names without "curl_".
struct curlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// Loads libcurl (the ABI 4 library) and runs its global initialisation, once per process; later
// calls give the same result, including a failure to load.
[[nodiscard]] Result<const curlLibrary*> loadCurl();

}  // namespace vdx::catalog

/*
 * Opens libcurl's ABI 4 library at run time, looks up each function the program calls into a
 * curlLibrary, and runs the library's global initialisation. loadCurl keeps the outcome in a
 * function-local static, so the load happens once per process and callers on any thread share the
 * same table or the same error.
 */
#include "catalog/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace vdx::catalog {
namespace {

// Stores the symbol's address cast to the pointer type F; a null address counts as missing.
template <class F>
bool bind(void* handle, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(handle, name));
  return out != nullptr;
}

Result<curlLibrary> loadOnce() {
  // RTLD_LOCAL: its symbols serve only these pointers, never other libraries' lookups.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror can return null, hence the fallback text.
    const char* why = ::dlerror();
    return fail("cannot load libcurl: " + std::string(why ? why : "unknown error"));
  }
  curlLibrary lib{};
  // The && chain stops at the first missing symbol, so the error does not say which one was
  // missing.
  bool ok = bind(handle, "curl_global_init", lib.global_init) &&
            bind(handle, "curl_easy_init", lib.easy_init) &&
            bind(handle, "curl_easy_setopt", lib.easy_setopt) &&
            bind(handle, "curl_easy_perform", lib.easy_perform) &&
            bind(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
            bind(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
            bind(handle, "curl_easy_strerror", lib.easy_strerror) &&
            bind(handle, "curl_slist_append", lib.slist_append) &&
            bind(handle, "curl_slist_free_all", lib.slist_free_all) &&
            bind(handle, "curl_url", lib.url) &&
            bind(handle, "curl_url_cleanup", lib.url_cleanup) &&
            bind(handle, "curl_url_set", lib.url_set) &&
            bind(handle, "curl_url_get", lib.url_get) && bind(handle, "curl_free", lib.free);
  if (!ok) return fail("cannot load libcurl: a function is missing (libcurl too old)");
  if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return fail("cannot load libcurl: initialisation failed");
  }
  // The handle stays open for the life of the process: the pointers above point into it.
  return lib;
}

}  // namespace

Result<const curlLibrary*> loadCurl() {
  static const Result<curlLibrary> loaded = loadOnce();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace vdx::catalog

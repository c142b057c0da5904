// Publisher tool: checks an envelope exactly as the connector would, with a given public key.
//
//   vdx-catalog-verify PUBLIC_KEY ENVELOPE_FILE
//
// PUBLIC_KEY is the standard Base64 text given to VDX_CATALOG_PUBLIC_KEY. Prints the catalog
// version and one line per tool the connector would offer ("name<TAB>executor<TAB>version"),
// or the connector's exact rejection message on standard error with exit status 1.
#include <cstdio>
#include <string>

#include "base/crypto.h"
#include "base/fs.h"
#include "catalog/catalog_constants.h"
#include "catalog/catalog_envelope.h"
#include "catalog/catalog_format.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: vdx-catalog-verify PUBLIC_KEY ENVELOPE_FILE\n", stderr);
    return 2;
  }
  auto reject = [](const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  };
  // The connector's rule for its built-in key: anything but 32 decoded bytes is no key.
  std::string key;
  if (auto decodedKey = vdx::base64Decode(argv[1]);
      decodedKey && decodedKey->size() == vdx::kEd25519PublicKeyBytes) {
    key = *decodedKey;
  }
  auto text = vdx::readFile(argv[2]);
  if (!text) return reject(text.error().message);
  if (text->size() > vdx::catalog::kMaxCatalogBytes) {
    return reject(std::string(vdx::catalog::kErrResponseTooLarge));
  }
  auto envelope = vdx::catalog::decodeEnvelope(*text);
  if (!envelope) return reject(envelope.error().message);
  auto catalog = vdx::catalog::validateCatalog(envelope->Payload, envelope->Signature, key);
  if (!catalog) return reject(catalog.error().message);
  std::printf("catalog_version %lld\n", static_cast<long long>(catalog->payload.CatalogVersion));
  for (const auto& [name, tool] : catalog->tools) {
    std::printf("%s\t%s\t%s\n", name.c_str(), tool.Executor.c_str(), tool.Version.c_str());
  }
  return 0;
}

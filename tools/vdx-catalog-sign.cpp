// Publisher tool: signs a catalog payload file into the envelope the connector downloads.
//
//   vdx-catalog-sign SECRET_KEY_FILE PAYLOAD_FILE ENVELOPE_FILE
//
// The payload is the file's content without the white space around it; those bytes are signed
// and placed into the envelope unchanged. The envelope is checked with the connector's own
// validation before it is written, so a catalog the connector would refuse is never published.
#include <cstdio>
#include <fstream>
#include <string>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "catalog/catalog_constants.h"
#include "catalog/catalog_envelope.h"
#include "catalog/catalog_format.h"

namespace {

int failWith(const std::string& message) {
  std::fprintf(stderr, "vdx-catalog-sign: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: vdx-catalog-sign SECRET_KEY_FILE PAYLOAD_FILE ENVELOPE_FILE\n", stderr);
    return 2;
  }
  auto secretText = vdx::readFile(argv[1], 4096);
  if (!secretText) return failWith(secretText.error().message);
  auto secret = vdx::base64Decode(vdx::trimASCII(*secretText));
  if (!secret || secret->size() != vdx::kEd25519SecretKeyBytes) {
    return failWith("the secret key file does not hold a key made by vdx-catalog-keygen");
  }
  auto file = vdx::readFile(argv[2]);
  if (!file) return failWith(file.error().message);
  std::string payload(vdx::trimASCII(*file));

  auto signature = vdx::ed25519Sign(payload, *secret);
  if (!signature) return failWith(signature.error().message);
  std::string signatureText = vdx::base64Encode(*signature);
  std::string envelope = "{\"payload\":" + payload +
                         ",\"signature\":" + vdx::jsonString(vdx::Json(signatureText)) + "}";

  // The same path a download takes in the connector; libsodium's secret key ends with the
  // public key.
  std::string publicKey = secret->substr(vdx::kEd25519SecretKeyBytes - vdx::kEd25519PublicKeyBytes);
  auto decoded = vdx::catalog::decodeEnvelope(envelope);
  if (!decoded) return failWith(decoded.error().message);
  auto catalog = vdx::catalog::validateCatalog(decoded->Payload, decoded->Signature, publicKey);
  if (!catalog) return failWith(catalog.error().message);
  if (envelope.size() > vdx::catalog::kMaxCatalogBytes) {
    return failWith("the envelope is larger than " +
                    std::to_string(vdx::catalog::kMaxCatalogBytes) + " bytes");
  }

  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << envelope;
  out.close();
  if (!out) return failWith(std::string("cannot write ") + argv[3]);
  std::printf("signed catalog_version %lld with %zu tools\n",
              static_cast<long long>(catalog->payload.CatalogVersion), catalog->tools.size());
  return 0;
}

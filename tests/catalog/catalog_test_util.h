// Signed test catalogs: fresh keys, payload texts built byte by byte, envelopes around them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crypto.h"

namespace vdx::catalog::test {

struct Signer {
  Ed25519KeyPair keys;

  static Signer fresh() {
    auto keys = ed25519GenerateKeyPair();
    EXPECT_TRUE(keys.has_value());
    return Signer{keys.value_or(Ed25519KeyPair{})};
  }
  std::string publicKeyText() const { return base64Encode(keys.publicKey); }
  // Standard Base64 of the signature over exactly these bytes.
  std::string sign(std::string_view payload) const {
    auto sig = ed25519Sign(payload, keys.secretKey);
    EXPECT_TRUE(sig.has_value());
    return base64Encode(sig.value_or(std::string()));
  }
  // {"payload":<payload bytes>,"signature":"..."}
  std::string envelope(std::string_view payload) const {
    return "{\"payload\":" + std::string(payload) + ",\"signature\":\"" + sign(payload) + "\"}";
  }
};

// A valid extension feature tool object with one string field.
inline std::string featureTool(const std::string& name, const std::string& extra = "") {
  return "{\"name\":\"" + name +
         "\",\"version\":\"1.0.0\",\"description\":\"A feature that does something useful.\","
         "\"executor\":\"extension.feature.v1\",\"min_extension_version\":\"2.1.0\","
         "\"input_schema\":{\"type\":\"object\",\"additionalProperties\":false,"
         "\"properties\":{\"query\":{\"type\":\"string\",\"maxLength\":64}},"
         "\"required\":[\"query\"]}" +
         extra + "}";
}

inline std::string capabilityTool() {
  return "{\"name\":\"get_connector_capabilities\",\"version\":\"1.0.0\","
         "\"description\":\"Reports what this connector can do.\","
         "\"executor\":\"connector.capabilities.v1\","
         "\"input_schema\":{\"type\":\"object\",\"additionalProperties\":false}}";
}

// A payload at `version` holding the given tool objects.
inline std::string payloadWith(int version, const std::vector<std::string>& tools) {
  std::string out = "{\"format_version\":1,\"catalog_version\":" + std::to_string(version) +
                    ",\"min_connector_version\":\"0.5.0\",\"tools\":[";
  for (size_t i = 0; i < tools.size(); ++i) out += (i ? "," : "") + tools[i];
  return out + "]}";
}

}  // namespace vdx::catalog::test

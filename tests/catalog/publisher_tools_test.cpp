// The publisher tools run as programs: key generation, signing, verification.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/text.h"
#include "catalog/catalog_constants.h"
#include "catalog/catalog_envelope.h"
#include "catalog/catalog_format.h"
#include "catalog_test_util.h"
#include "support/connector_process.h"

namespace vdx::catalog {
namespace {

// Tool binaries are looked up in the tools directory of the build tree, which the VDX_BINARY_DIR
// macro supplies at compile time.
std::string toolPath(const std::string& name) {
  return std::string(VDX_BINARY_DIR) + "/tools/" + name;
}

// Binary mode with truncation makes the file hold exactly `text`, with no line-ending translation
// and nothing left over from an earlier write.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Each test gets a fresh temporary directory in dir_, so key, payload and envelope files never
// carry over between tests; each helper runs one tool as a child program and returns its exit
// code, standard output and standard error.
class PublisherToolsTest : public ::testing::Test {
 protected:
  vdx::test::ProcessResult keygen(const std::string& secretFile) {
    return vdx::test::runProgram(toolPath("vdx-catalog-keygen"), {secretFile});
  }
  vdx::test::ProcessResult sign(const std::string& secretFile, const std::string& payloadFile,
                                const std::string& envelopeFile) {
    return vdx::test::runProgram(toolPath("vdx-catalog-sign"),
                                 {secretFile, payloadFile, envelopeFile});
  }
  vdx::test::ProcessResult verify(const std::string& key, const std::string& envelopeFile) {
    return vdx::test::runProgram(toolPath("vdx-catalog-verify"), {key, envelopeFile});
  }
  vdx::test::TempDir dir_;
};

TEST_F(PublisherToolsTest, KeygenSignVerifyRoundTrip) {
  const std::string secret = dir_.file("catalog.key");
  auto made = keygen(secret);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // A 32-byte public key takes 11 Base64 groups of 4 characters (32 bytes round up to 11 groups of
  // 3), so 44 characters, plus the newline the tool prints.
  ASSERT_EQ(made.out.size(), 45u);  // 44 characters of Base64 and a newline
  const std::string publicKeyText = made.out.substr(0, 44);
  auto publicKey = base64Decode(publicKeyText);
  ASSERT_TRUE(publicKey.has_value());
  EXPECT_EQ(publicKey->size(), 32u);

  struct stat st {};
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  // Only the owner's read and write bits may be set on the secret file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto secretText = readFile(secret);
  ASSERT_TRUE(secretText.has_value());
  // The last character is the trailing newline, so it is dropped before decoding.
  auto secretKey = base64Decode(secretText->substr(0, secretText->size() - 1));
  ASSERT_TRUE(secretKey.has_value());
  // Bytes 32 onward of the secret key are the public key, so this ties the secret file to the key
  // that was printed.
  EXPECT_EQ(secretKey->substr(32), *publicKey);
  // The first 20 characters of the secret file must not appear in the printed output, so keygen
  // does not echo the secret.
  EXPECT_EQ(made.out.find(secretText->substr(0, 20)), std::string::npos);

  // The payload's bytes, white space and raw "<" inside included, are kept; the white space
  // around it in the file is not part of it.
  const std::string payload =
      "{ \"format_version\":1, \"catalog_version\":3,\n"
      " \"min_connector_version\":\"0.5.0\",\"tools\":[" +
      test::featureTool("find_a_b", ",\"description\":\"Find <a> & <b> quickly.\"") + "] }";
  // The blank lines and spaces outside the payload must be trimmed by the signer, while those
  // inside it must stay.
  writeText(dir_.file("payload.json"), "\n  " + payload + "\n\n");
  auto signedRun = sign(secret, dir_.file("payload.json"), dir_.file("envelope.json"));
  ASSERT_EQ(signedRun.exitCode, 0) << signedRun.err;
  // The summary reports catalog_version 3 from the payload and counts its single feature tool.
  EXPECT_EQ(signedRun.out, "signed catalog_version 3 with 1 tools\n");

  auto envelopeText = readFile(dir_.file("envelope.json"));
  ASSERT_TRUE(envelopeText.has_value());
  auto envelope = decodeEnvelope(*envelopeText);
  ASSERT_TRUE(envelope.has_value());
  // Comparing against the payload with its inner white space and raw "<" shows the signed bytes
  // are exactly the ones written.
  EXPECT_EQ(envelope->Payload, payload);
  EXPECT_TRUE(validateCatalog(envelope->Payload, envelope->Signature, *publicKey).has_value());

  auto verified = verify(publicKeyText, dir_.file("envelope.json"));
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  // verify prints the version line, then one tab-separated line per tool: name, kind and version.
  EXPECT_EQ(verified.out, "catalog_version 3\nfind_a_b\textension.feature.v1\t1.0.0\n");
}

// Each case must exit with 1, print nothing on standard output and print exactly the connector's
// error text and a newline on standard error; the last check shows the untouched envelope still
// passes with the right key.
TEST_F(PublisherToolsTest, VerifyPrintsTheConnectorsRejection) {
  ASSERT_EQ(keygen(dir_.file("a.key")).exitCode, 0);
  auto other = keygen(dir_.file("b.key"));
  ASSERT_EQ(other.exitCode, 0);
  writeText(dir_.file("payload.json"), test::payloadWith(1, {test::capabilityTool()}));
  ASSERT_EQ(sign(dir_.file("a.key"), dir_.file("payload.json"), dir_.file("env.json")).exitCode, 0);
  std::string text = readFile(dir_.file("env.json")).value_or("");
  std::string tampered = text;
  // `"catalog_version":1` is 19 characters; only the digit changes, so the envelope still parses
  // but no longer matches its signature.
  tampered.replace(tampered.find("\"catalog_version\":1"), 19, "\"catalog_version\":9");
  writeText(dir_.file("tampered.json"), tampered);

  struct Case {
    const char* name;
    std::string key, file, expected;
  };
  const Case kCases[] = {
      {"tampered payload", "", dir_.file("tampered.json"), std::string(kErrSignatureInvalid)},
      {"other publisher's key", other.out.substr(0, 44), dir_.file("env.json"),
       std::string(kErrSignatureInvalid)},
      {"key that is not a key", "abc", dir_.file("env.json"), std::string(kErrKeyUnavailable)},
  };
  // The public key is the second half of libsodium's secret key.
  std::string secretText = readFile(dir_.file("a.key")).value_or("");
  // trimASCII removes the trailing newline before decoding.
  auto secretKey = base64Decode(trimASCII(secretText));
  ASSERT_TRUE(secretKey.has_value());
  // The right key is rebuilt from bytes 32 onward of a.key's secret key rather than taken from
  // keygen's output.
  const std::string rightKey = base64Encode(secretKey->substr(32));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // An empty key in a case stands for the right key, so only the envelope file differs.
    auto run = verify(c.key.empty() ? rightKey : c.key, c.file);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, c.expected + "\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(verify(rightKey, dir_.file("env.json")).exitCode, 0);
}

// A catalog tool named like the built-in job tool must be refused with the connector's reason, and
// no envelope file may be left behind.
TEST_F(PublisherToolsTest, SignRefusesWhatTheConnectorWouldRefuse) {
  ASSERT_EQ(keygen(dir_.file("a.key")).exitCode, 0);
  writeText(dir_.file("bad.json"), test::payloadWith(1, {test::featureTool("get_vendrix_job")}));
  auto run = sign(dir_.file("a.key"), dir_.file("bad.json"), dir_.file("env.json"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "vdx-catalog-sign: catalog tool shadows a built-in tool\n");
  EXPECT_FALSE(pathExists(dir_.file("env.json")));
}

// keygen must fail on an existing file, print nothing and leave its contents as they were.
TEST_F(PublisherToolsTest, KeygenNeverOverwritesAKey) {
  writeText(dir_.file("existing.key"), "keep me");
  auto run = keygen(dir_.file("existing.key"));
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(readFile(dir_.file("existing.key")).value_or(""), "keep me");
}

}  // namespace
}  // namespace vdx::catalog

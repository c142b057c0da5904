// The connector built with test catalog settings, run as `serve` against a catalog server on
// 127.0.0.1: the handshake, the tool list, change notifications, catalog tool calls and a
// feature job that the stand-in extension completes.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/crypto.h"
#include "base/fs.h"
#include "catalog/catalog_test_util.h"
#include "catalog/https_test_server.h"
#include "catalog_session_harness.h"

namespace vdx::catalogsession {
namespace {

// The secret half of the test-only Ed25519 key pair whose public half the test connector is
// built with (libsodium layout: seed, then public key). It signs nothing but these tests'
// catalogs and is worthless anywhere else.
constexpr const char* kTestSecretKey =
    "paWUB/mUbcMplVJUM0f6uhWnHPFH7951en19BCGFxWrYtV4kqQWpJFBBUkagMHXpIT3BSYDc+K9YP+D3ML+pPg==";

constexpr const char* kListChanged =
    R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})";

const std::vector<std::string> kBuiltInTools = {
    "start_keyword_rank_check", "get_keyword_rank_check", "cancel_keyword_rank_check"};
const std::vector<std::string> kJobTools = {"get_vendrix_job", "cancel_vendrix_job"};

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const std::string kV1 = catalog::test::payloadWith(
    1, {catalog::test::featureTool("zeta_feature"), catalog::test::capabilityTool(),
        catalog::test::featureTool("alpha_feature")});
const std::vector<std::string> kV1Tools = {"alpha_feature", "get_connector_capabilities",
                                           "zeta_feature"};
// Whitespace and a raw "<" inside the signed bytes, which the cache must keep as they are.
std::string newFeature() {
  std::string tool = catalog::test::featureTool("beta_feature");
  return tool.replace(tool.find("something useful"), 16, "something <new>!");
}
const std::string kV2 =
    "{ \"format_version\": 1, \"catalog_version\": 2, \"min_connector_version\": \"0.5.0\",\n"
    "  \"tools\": [" +
    catalog::test::capabilityTool() + ", " + newFeature() + "] }";
const std::vector<std::string> kV2Tools = {"beta_feature", "get_connector_capabilities"};

// The tools of a "tools/list" reply (none when the reply is missing or malformed).
std::vector<Json> tools(const Exchange& list) {
  Json found = list.reply.is_object() ? list.reply.value("result", Json()) : Json();
  found = found.is_object() ? found.value("tools", Json()) : Json();
  return found.is_array() ? found.get<std::vector<Json>>() : std::vector<Json>();
}

std::vector<std::string> toolNames(const Exchange& list) {
  std::vector<std::string> names;
  for (const Json& tool : tools(list)) names.push_back(tool.value("name", ""));
  return names;
}

std::optional<Json> findTool(const Exchange& list, const std::string& name) {
  for (const Json& tool : tools(list)) {
    if (tool.value("name", "") == name) return tool;
  }
  return std::nullopt;
}

std::string cachePath(const std::string& home) {
  return home + "/Library/Application Support/Vendrix/AgentConnector/tool-catalog-cache.json";
}

class CatalogProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::filesystem::create_directories(kCertDir);
    certs_ = catalog::test::makeTestCertificates(kCertDir);
  }

  void SetUp() override {
    ASSERT_TRUE(certs_.has_value()) << "openssl could not make the test certificates";
    auto secret = base64Decode(kTestSecretKey);
    auto publicKey = base64Decode(kCatalogPublicKey);
    ASSERT_TRUE(secret && publicKey && secret->size() == kEd25519SecretKeyBytes);
    ASSERT_EQ(secret->substr(32), *publicKey) << "the test key pair does not match";
    secretKey_ = *secret;

    server_ = std::make_unique<CatalogServer>(certs_->certFile, certs_->keyFile);
    ASSERT_TRUE(server_->listening())
        << "127.0.0.1:" << kCatalogPort
        << " is in use by another process; the test connector of this build downloads its "
           "catalog from that port";
  }

  std::string signature(const std::string& payload) const {
    auto sig = ed25519Sign(payload, secretKey_);
    EXPECT_TRUE(sig.has_value());
    return base64Encode(sig.value_or(std::string()));
  }
  std::string envelope(const std::string& payload) const {
    return "{\"payload\":" + payload + ",\"signature\":\"" + signature(payload) + "\"}";
  }
  void serveCatalog(const std::string& payload, const std::string& etag) {
    server_->serve(envelope(payload), etag);
  }

  // "initialize" must announce that the tool list can change: the build holds a usable key.
  static void initialize(ServeProcess& serve) {
    Exchange init = serve.request(
        "initialize", {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", "codex"}}}}, 1);
    EXPECT_TRUE(init.linesBefore.empty());
    EXPECT_EQ(init.reply["result"]["capabilities"]["tools"]["listChanged"], Json(true))
        << init.replyLine;
  }

  static inline std::optional<catalog::test::TestCertificates> certs_;
  vdx::test::TempDir home_;
  std::string secretKey_;
  std::unique_ptr<CatalogServer> server_;
};

TEST_F(CatalogProcessTest, ListShowsBuiltInJobAndCatalogToolsWithoutEarlyNotification) {
  serveCatalog(kV1, "\"v1\"");
  ServeProcess serve(home_.path());
  initialize(serve);

  // The first list downloads the catalog; the client has not said "initialized" yet, so the
  // change is not announced, neither now nor later.
  Exchange first = serve.request("tools/list", nullptr, 2);
  EXPECT_TRUE(first.linesBefore.empty()) << first.linesBefore.front();
  EXPECT_EQ(toolNames(first), concat({kBuiltInTools, kJobTools, kV1Tools}));
  EXPECT_EQ(server_->hits(), 1);
  EXPECT_FALSE(server_->lastIfNoneMatch().has_value());

  auto feature = findTool(first, "alpha_feature");
  ASSERT_TRUE(feature.has_value());
  EXPECT_EQ(feature->value("description", ""), "A feature that does something useful.");
  EXPECT_EQ((*feature)["inputSchema"]["required"], Json::array({"query"}));
  EXPECT_EQ((*feature)["annotations"],
            *parseJSON(R"({"destructiveHint":false,"idempotentHint":false,
                          "openWorldHint":true,"readOnlyHint":false})"));
  auto capability = findTool(first, "get_connector_capabilities");
  ASSERT_TRUE(capability.has_value());
  EXPECT_EQ((*capability)["annotations"],
            *parseJSON(R"({"destructiveHint":false,"idempotentHint":true,
                          "openWorldHint":false,"readOnlyHint":true})"));

  // Within the manager's spacing the next list stays off the network and announces nothing.
  serve.notifyInitialized();
  Exchange second = serve.request("tools/list", nullptr, 3);
  EXPECT_TRUE(second.linesBefore.empty()) << second.linesBefore.front();
  EXPECT_EQ(toolNames(second), toolNames(first));
  EXPECT_EQ(server_->hits(), 1);

  EXPECT_EQ(readFile(cachePath(home_.path())).value_or(""),
            "{\"etag\":\"\\\"v1\\\"\",\"envelope\":{\"payload\":" + kV1 + ",\"signature\":\"" +
                signature(kV1) + "\"}}");
  EXPECT_EQ(serve.finish(), 0);
  EXPECT_EQ(serve.stderrText().find("catalog refresh:"), std::string::npos) << serve.stderrText();
}

TEST_F(CatalogProcessTest, ChangedCatalogIsAnnouncedBeforeTheListReplyOnceInitialized) {
  serveCatalog(kV1, "\"v1\"");
  {
    // A process without a cache: its first accepted download is a change.
    ServeProcess serve(home_.path());
    initialize(serve);
    serve.notifyInitialized();
    Exchange list = serve.request("tools/list", nullptr, 2);
    EXPECT_EQ(list.linesBefore, std::vector<std::string>{kListChanged});
    EXPECT_EQ(toolNames(list), concat({kBuiltInTools, kJobTools, kV1Tools}));
    EXPECT_EQ(serve.finish(), 0);
  }

  // The publisher raises the version. A new process starts from the cached version 1, asks
  // conditionally, gets version 2 and announces it ahead of the reply that already lists it.
  serveCatalog(kV2, "\"v2\"");
  ServeProcess serve(home_.path());
  initialize(serve);
  serve.notifyInitialized();
  Exchange list = serve.request("tools/list", nullptr, 2);
  EXPECT_EQ(server_->hits(), 2);
  EXPECT_EQ(server_->lastIfNoneMatch(), "\"v1\"");
  ASSERT_EQ(list.linesBefore, std::vector<std::string>{kListChanged});
  EXPECT_EQ(toolNames(list), concat({kBuiltInTools, kJobTools, kV2Tools}));
  auto feature = findTool(list, "beta_feature");
  ASSERT_TRUE(feature.has_value());
  EXPECT_EQ(feature->value("description", ""), "A feature that does something <new>!.");
  // The wire form is HTML-safe; the cache keeps the signed bytes as they came.
  EXPECT_NE(list.replyLine.find("something \\u003cnew\\u003e!"), std::string::npos);
  EXPECT_EQ(readFile(cachePath(home_.path())).value_or(""),
            "{\"etag\":\"\\\"v2\\\"\",\"envelope\":{\"payload\":" + kV2 + ",\"signature\":\"" +
                signature(kV2) + "\"}}");

  // Nothing changes on the next list: no notification, no download within the spacing.
  Exchange again = serve.request("tools/list", nullptr, 3);
  EXPECT_TRUE(again.linesBefore.empty()) << again.linesBefore.front();
  EXPECT_EQ(toolNames(again), toolNames(list));
  EXPECT_EQ(server_->hits(), 2);
  EXPECT_EQ(serve.finish(), 0);
}

TEST_F(CatalogProcessTest, RefusedCatalogIsLoggedAndTheListStillAnswers) {
  std::string tampered = envelope(kV1);
  tampered.replace(tampered.find("zeta_feature"), 4, "beta");
  server_->serve(tampered, "\"bad\"");
  ServeProcess serve(home_.path());
  initialize(serve);
  serve.notifyInitialized();
  Exchange list = serve.request("tools/list", nullptr, 2);
  EXPECT_TRUE(list.linesBefore.empty()) << list.linesBefore.front();
  EXPECT_EQ(toolNames(list), kBuiltInTools);
  EXPECT_EQ(server_->hits(), 1);
  EXPECT_EQ(serve.finish(), 0);
  EXPECT_NE(
      serve.stderrText().find("[velmora-mcp] catalog refresh: catalog signature is invalid\n"),
      std::string::npos)
      << serve.stderrText();
  EXPECT_FALSE(std::filesystem::exists(cachePath(home_.path())));
}

TEST_F(CatalogProcessTest, FeatureCallRunsAsAJobTheExtensionCompletes) {
  serveCatalog(kV1, "\"v1\"");
  ServeProcess serve(home_.path());
  initialize(serve);
  serve.notifyInitialized();
  serve.request("tools/list", nullptr, 2);

  // The capability tool is answered by the connector itself, and takes no arguments at all.
  Json capability = serve.callTool("get_connector_capabilities", Json::object(), 3);
  EXPECT_EQ(capability["isError"], false);
  EXPECT_EQ(capability["structuredContent"], *parseJSON(R"({"connector_version":"0.5.3",
      "note":"This is a Connector capability check, not a keyword-discovery result.",
      "supported_workflows":["velmora_and_index"]})"));
  Json refused = serve.callTool("get_connector_capabilities", {{"anything", nullptr}}, 4);
  EXPECT_EQ(refused["isError"], true);
  EXPECT_EQ(refused["structuredContent"]["error"],
            *parseJSON(R"({"code":"invalid_request","message":"This tool takes no arguments"})"));

  const Json arguments = {{"query", "red shoes"}};
  const Json expectedRequest = {{"feature_id", "alpha_feature"},
                                {"arguments", arguments},
                                {"min_extension_version", "2.1.0"}};
  Json started = serve.callTool("alpha_feature", arguments, 5);
  ASSERT_EQ(started["isError"], false) << started.dump();
  Json view = started["structuredContent"];
  std::string id = view.value("job_id", "");
  EXPECT_TRUE(id.starts_with("ag_") && id.size() == 35 &&
              id.find_first_not_of("0123456789abcdef", 3) == std::string::npos)
      << id;
  EXPECT_EQ(view["request"], expectedRequest);

  // The stand-in extension reads the job, reports "working", then "completed"; the agent
  // follows with long polls of the generic job tool.
  int nextID = 6;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (view.value("status", "") != "completed" && std::chrono::steady_clock::now() < deadline) {
    Json poll = serve.callTool(
        "get_vendrix_job",
        {{"job_id", id}, {"after_updated_at", view["updated_at"]}, {"wait_ms", 5000}}, nextID++);
    ASSERT_EQ(poll["isError"], false) << poll.dump();
    view = poll["structuredContent"];
  }
  EXPECT_EQ(view["status"], "completed") << view.dump();
  EXPECT_EQ(view["job_id"], id);
  EXPECT_EQ(view["request"], expectedRequest);
  EXPECT_EQ(view["result"], *parseJSON(kStandInResult));
  EXPECT_EQ(view["progress"], *parseJSON(R"({"step":"searching"})"));

  // The extension saw the same request through the bridge.
  auto seen = parseJSON(readFile(home_.file("job.json")).value_or(""));
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ((*seen)["job"]["request"], expectedRequest);
  EXPECT_EQ(serve.finish(), 0);
}

}  // namespace
}  // namespace vdx::catalogsession

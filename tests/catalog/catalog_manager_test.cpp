// The catalog manager against a real HTTPS server on 127.0.0.1, with real cache files.
#include "catalog/catalog_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "build_config.h"
#include "catalog/catalog_http.h"
#include "catalog_test_util.h"
#include "https_test_server.h"

namespace vdx::catalog {
namespace {

using test::HttpsTestServer;
using test::ScriptedResponse;
using test::Signer;

// mkdtemp fills in the XXXXXX of the pattern's own buffer, so the pattern becomes the path of the
// created directory. On failure the test records an error and the template comes back unchanged.
std::string makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vdx-catalog-XXXXXX").string();
  char* dir = mkdtemp(pattern.data());
  EXPECT_NE(dir, nullptr);
  return pattern;
}

// A read failure becomes "<unreadable>". A missing cache then fails an equality check instead of
// aborting the test.
std::string readAll(const std::string& path) {
  auto text = readFile(path);
  return text.value_or("<unreadable>");
}

// Tool names in the order that list() returns them.
std::vector<std::string> names(const catalogManager& manager) {
  std::vector<std::string> out;
  for (const catalogTool& t : manager.list()) out.push_back(t.Name);
  return out;
}

class CatalogManagerTest : public ::testing::Test {
 protected:
  // The certificates are made once for the whole suite. SetUp checks them, so a failure to make
  // them fails each test rather than crashing.
  static void SetUpTestSuite() {
    certDir_ = makeTempDir();
    certs_ = test::makeTestCertificates(certDir_);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(certDir_); }

  // Each test gets its own home directory, and so its own cache file, plus its own HTTPS server.
  void SetUp() override {
    ASSERT_TRUE(certs_.has_value()) << "openssl could not make the test certificates";
    home_ = makeTempDir();
    server_ = std::make_unique<HttpsTestServer>(*certs_);
    ASSERT_GT(server_->port(), 0);
  }
  void TearDown() override {
    // The server is shut down before its test's home directory is deleted.
    server_.reset();
    std::filesystem::remove_all(home_);
  }

  catalogSettings settings() const {
    catalogSettings s;
    s.endpoint = server_->url();
    s.allowedHost = "127.0.0.1";
    s.publicKey = signer_.publicKeyText();
    s.caFile = certs_->caFile;
    return s;
  }
  std::unique_ptr<catalogManager> newManager(catalogSettings s) {
    // Every manager made by a test bumps the same counter, so changes_ counts notifications across
    // managers within one test.
    auto manager = std::make_unique<catalogManager>(home_, std::move(s));
    manager->setOnChanged([this] { ++changes_; });
    return manager;
  }
  std::unique_ptr<catalogManager> newManager() { return newManager(settings()); }

  // Queues one signed envelope response. An empty etag stands for a response sent without an ETag.
  void serve(const std::string& payload, const std::string& etag = "") {
    ScriptedResponse r;
    r.body = signer_.envelope(payload);
    r.etag = etag;
    server_->respond(r);
  }
  void serveStatus(int status, const std::string& location = "") {
    ScriptedResponse r;
    r.status = status;
    r.body = "{}";
    r.location = location;
    server_->respond(r);
  }
  std::string cachePath() const { return catalogCachePath(home_); }

  // The exact cache text: the ETag as a JSON string, the payload bytes verbatim and the signature,
  // with no added white space.
  static std::string expectedCache(const std::string& etag, const std::string& payload,
                                   const std::string& signature) {
    return "{\"etag\":" + jsonString(Json(etag)) + ",\"envelope\":{\"payload\":" + payload +
           ",\"signature\":\"" + signature + "\"}}";
  }

  static inline std::string certDir_;
  static inline std::optional<test::TestCertificates> certs_;
  std::string home_;
  std::unique_ptr<HttpsTestServer> server_;
  Signer signer_ = Signer::fresh();
  // Atomic because the change hook may run on the threads of the concurrent-refresh test.
  std::atomic<int> changes_{0};
};

// Three tools out of name order at catalog version 1.
const std::string kV1 =
    test::payloadWith(1, {test::featureTool("zeta_feature"), test::capabilityTool(),
                          test::featureTool("alpha_feature")});

TEST_F(CatalogManagerTest, DownloadInstallsCachesAndNotifiesOnce) {
  auto manager = newManager();
  EXPECT_TRUE(manager->hasPublisherKey());
  EXPECT_TRUE(manager->list().empty());
  serve(kV1, "\"v1\"");

  ASSERT_TRUE(manager->refresh(false).has_value());
  EXPECT_EQ(server_->hits(), 1);
  // The first request has no stored ETag, so it is sent without If-None-Match.
  EXPECT_FALSE(server_->lastIfNoneMatch().has_value());
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(names(*manager), (std::vector<std::string>{
                                 "alpha_feature", "get_connector_capabilities", "zeta_feature"}));
  EXPECT_TRUE(manager->hasExtensionFeatures());
  EXPECT_EQ(manager->catalogVersion(), 1);
  ASSERT_EQ(manager->listDefinitions().size(), 3u);
  EXPECT_EQ(manager->listDefinitions()[0]["name"], "alpha_feature");
  auto tool = manager->lookup("zeta_feature");
  ASSERT_TRUE(tool.has_value());
  EXPECT_EQ(tool->MinExtensionVersion, "2.1.0");
  EXPECT_FALSE(manager->lookup("start_keyword_rank_check").has_value());

  // The cache stores the envelope just as it was downloaded, along with the response's ETag.
  EXPECT_EQ(readAll(cachePath()), expectedCache("\"v1\"", kV1, signer_.sign(kV1)));
  struct stat st {};
  ASSERT_EQ(stat(cachePath().c_str(), &st), 0);
  // Only the permission bits are compared. The cache must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Within five minutes an unforced refresh stays off the network.
  ASSERT_TRUE(manager->refresh(false).has_value());
  EXPECT_EQ(server_->hits(), 1);

  // A forced one asks conditionally; 304 keeps everything as it is.
  serveStatus(304);
  ASSERT_TRUE(manager->refresh(true).has_value());
  EXPECT_EQ(server_->hits(), 2);
  EXPECT_EQ(server_->lastIfNoneMatch(), "\"v1\"");
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(manager->list().size(), 3u);
  EXPECT_EQ(readAll(cachePath()), expectedCache("\"v1\"", kV1, signer_.sign(kV1)));
}

// The hook runs after the new catalog is installed, so it sees 3 tools. Its nested unforced
// refresh falls inside the five-minute window, succeeds, and makes no second request.
TEST_F(CatalogManagerTest, HookSeesTheNewCatalogAndMayCallBack) {
  auto manager = newManager();
  size_t seen = 0;
  bool nestedRefreshOK = false;
  manager->setOnChanged([&] {
    seen = manager->list().size();
    nestedRefreshOK = manager->refresh(false).has_value();  // no lock of the manager is held
  });
  serve(kV1);
  ASSERT_TRUE(manager->refresh(false).has_value());
  EXPECT_EQ(seen, 3u);
  EXPECT_TRUE(nestedRefreshOK);
  EXPECT_EQ(server_->hits(), 1);
}

TEST_F(CatalogManagerTest, ResponseWithoutETagStoresEmptyAndSendsNoCondition) {
  auto manager = newManager();
  serve(kV1);
  ASSERT_TRUE(manager->refresh(false).has_value());
  // The first 10 characters are {"etag":"" — so an absent ETag is stored as an empty string.
  EXPECT_EQ(readAll(cachePath()).substr(0, 10), "{\"etag\":\"\"");
  serve(kV1);
  ASSERT_TRUE(manager->refresh(true).has_value());
  EXPECT_FALSE(server_->lastIfNoneMatch().has_value());
  // The forced refresh downloaded the same bytes again, and the hook did not fire.
  EXPECT_EQ(changes_, 1);  // the same bytes again are no change
}

TEST_F(CatalogManagerTest, VersionsOnlyMoveForward) {
  auto manager = newManager();
  const std::string v7 = test::payloadWith(7, {test::featureTool("seven")});
  serve(v7, "\"a\"");
  ASSERT_TRUE(manager->refresh(true).has_value());
  const std::string cached = readAll(cachePath());

  struct Case {
    const char* name;
    std::string payload;
    std::string_view expected;
  };
  // A lower version is refused as rollback. The same version with different bytes, even white
  // space only, is refused as not incremented. In each case the list and the cache file stay as
  // they were.
  const Case kRefused[] = {
      {"lower version", test::payloadWith(6, {test::featureTool("six")}), kErrRollback},
      {"same version, other bytes", test::payloadWith(7, {test::featureTool("other")}),
       kErrVersionNotIncremented},
      {"same version, only white space added", "{ " + v7.substr(1), kErrVersionNotIncremented},
  };
  for (const Case& c : kRefused) {
    SCOPED_TRACE(c.name);
    serve(c.payload, "\"b\"");
    auto st = manager->refresh(true);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message, c.expected);
    EXPECT_EQ(names(*manager), std::vector<std::string>{"seven"});
    EXPECT_EQ(readAll(cachePath()), cached);
  }

  // The same bytes again are accepted silently; the cache takes the new ETag.
  serve(v7, "\"c\"");
  ASSERT_TRUE(manager->refresh(true).has_value());
  EXPECT_EQ(changes_, 1);
  EXPECT_EQ(readAll(cachePath()), expectedCache("\"c\"", v7, signer_.sign(v7)));

  const std::string v8 = test::payloadWith(8, {});
  serve(v8, "\"d\"");
  ASSERT_TRUE(manager->refresh(true).has_value());
  EXPECT_EQ(changes_, 2);
  EXPECT_TRUE(manager->list().empty());  // a later catalog may hold no tools at all
  EXPECT_EQ(manager->catalogVersion(), 8);
}

TEST_F(CatalogManagerTest, FailedDownloadsChangeNothing) {
  auto manager = newManager();
  serve(kV1, "\"v1\"");
  ASSERT_TRUE(manager->refresh(true).has_value());
  const std::string cached = readAll(cachePath());
  Signer stranger = Signer::fresh();
  const std::string v2 = test::payloadWith(2, {test::featureTool("newer")});

  struct Case {
    const char* name;
    ScriptedResponse response;
    std::string expected;  // empty: any message
  };
  // Each case is one failed response. An empty expected message accepts any non-empty message. 2
  // << 20 is 2097152 bytes of spaces, which must trip the size limit.
  const Case kCases[] = {
      {"server error", ScriptedResponse::withStatus(500, "oops"), "catalog HTTP 500"},
      {"moved permanently",
       ScriptedResponse::withStatus(301, "", server_->url(HttpsTestServer::kOtherPath)),
       "catalog HTTP 301"},
      {"found", ScriptedResponse::withStatus(302, "", server_->url(HttpsTestServer::kOtherPath)),
       "catalog HTTP 302"},
      {"not found", ScriptedResponse::withStatus(404, "none"), "catalog HTTP 404"},
      {"signed by someone else", ScriptedResponse::withBody(stranger.envelope(v2)),
       std::string(kErrSignatureInvalid)},
      {"tampered payload",
       ScriptedResponse::withBody("{\"payload\":" + v2 + " ,\"signature\":\"" + signer_.sign(kV1) +
                                  "\"}"),
       std::string(kErrSignatureInvalid)},
      {"not JSON", ScriptedResponse::withBody("<html>"), ""},
      {"envelope a list", ScriptedResponse::withBody("[]"), ""},
      {"signature a number", ScriptedResponse::withBody("{\"payload\":" + v2 + ",\"signature\":5}"),
       ""},
      {"schema outside the subset",
       ScriptedResponse::withBody(signer_.envelope(test::payloadWith(
           2, {test::featureTool("bad_schema", ",\"input_schema\":{\"type\":\"object\"}")}))),
       "feature schema must be a closed object"},
      {"body far too large", ScriptedResponse::withBody(std::string(2 << 20, ' ')),
       std::string(kErrResponseTooLarge)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    server_->respond(c.response);
    auto st = manager->refresh(true);
    ASSERT_FALSE(st.has_value());
    if (!c.expected.empty()) {
      EXPECT_EQ(st.error().message, c.expected);
    } else {
      EXPECT_FALSE(st.error().message.empty());
    }
    // A failure leaves the installed tools and the cache file untouched.
    EXPECT_EQ(manager->list().size(), 3u);
    EXPECT_EQ(readAll(cachePath()), cached);
  }
  EXPECT_EQ(server_->otherHits(), 0);  // redirects are never followed
  EXPECT_EQ(changes_, 1);
}

// A failed attempt also starts the five-minute wait. The next unforced refresh returns success
// without asking the server, and the list stays empty.
TEST_F(CatalogManagerTest, FailedAttemptIsNotRetriedWithoutForceForFiveMinutes) {
  auto manager = newManager();
  server_->respond(ScriptedResponse::withStatus(500, "down"));
  auto st = manager->refresh(false);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "catalog HTTP 500");
  serve(kV1);
  EXPECT_TRUE(manager->refresh(false).has_value());
  EXPECT_EQ(server_->hits(), 1);
  EXPECT_TRUE(manager->list().empty());
  ASSERT_TRUE(manager->refresh(true).has_value());  // force goes out at once
  EXPECT_EQ(server_->hits(), 2);
  EXPECT_EQ(manager->list().size(), 3u);
}

TEST_F(CatalogManagerTest, BodyOfExactlyTheLimitIsAcceptedAndOneMoreRefused) {
  // Adds an ignored "pad" member so the whole body is exactly size bytes. The 2 subtracted is for
  // the closing quote and brace.
  auto envelopeOfSize = [&](const std::string& payload, size_t size) {
    // Envelope members other than "payload" and "signature" are ignored: pad with one.
    std::string head =
        "{\"payload\":" + payload + ",\"signature\":\"" + signer_.sign(payload) + "\",\"pad\":\"";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  auto manager = newManager();
  ScriptedResponse over = ScriptedResponse::withBody(envelopeOfSize(kV1, kMaxCatalogBytes + 1));
  server_->respond(over);
  auto st = manager->refresh(true);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, kErrResponseTooLarge);
  // The oversized body was refused before any cache file was written.
  EXPECT_FALSE(pathExists(cachePath()));

  ScriptedResponse exact = ScriptedResponse::withBody(envelopeOfSize(kV1, kMaxCatalogBytes));
  ASSERT_EQ(exact.body.size(), kMaxCatalogBytes);
  server_->respond(exact);
  ASSERT_TRUE(manager->refresh(true).has_value());
  EXPECT_EQ(manager->list().size(), 3u);
}

TEST_F(CatalogManagerTest, StalledServerEndsWithinTheTimeOut) {
  catalogSettings s = settings();
  // A short timeout keeps the test fast. The check below only requires the refresh to end within 5
  // seconds.
  s.timeout = std::chrono::milliseconds(600);
  auto manager = newManager(s);

  ScriptedResponse stall;
  stall.stallBeforeHeaders = true;
  server_->respond(stall);
  auto start = std::chrono::steady_clock::now();
  auto st = manager->refresh(true);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message, kErrResponseTooLarge);  // no headers: the client's own error
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  // Frees the stalled server thread so the server can shut down.
  server_->release();
}

TEST_F(CatalogManagerTest, BodyStallingAfterTheHeadersCountsAsTooLarge) {
  catalogSettings s = settings();
  s.timeout = std::chrono::milliseconds(600);
  auto manager = newManager(s);
  // Headers arrive but the body never finishes, and this is reported as too large, not as a
  // timeout.
  ScriptedResponse stall = ScriptedResponse::withBody(signer_.envelope(kV1));
  stall.stallInBody = true;
  server_->respond(stall);
  auto st = manager->refresh(true);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, kErrResponseTooLarge);
  EXPECT_TRUE(manager->list().empty());
  server_->release();
}

TEST_F(CatalogManagerTest, CacheKeepsPayloadBytesAndLoadsInANewManager) {
  // White space between tokens and raw HTML characters inside a string, exactly as signed.
  const std::string payload =
      "{ \"format_version\": 1,\n  \"catalog_version\": 5, \"min_connector_version\":\"0.5.3\","
      " \"tools\": [" +
      test::featureTool("raw_html", ",\"description\":\"Finds <b>bold</b> & more in pages.\"") +
      "] }";
  serve(payload, "W/\"x<y\"");
  {
    auto manager = newManager();
    ASSERT_TRUE(manager->refresh(false).has_value());
  }
  EXPECT_EQ(readAll(cachePath()),
            "{\"etag\":\"W/\\\"x\\u003cy\\\"\",\"envelope\":{\"payload\":" + payload +
                ",\"signature\":\"" + signer_.sign(payload) + "\"}}");

  // Constructing the manager loads and verifies the cache without any request.
  auto reloaded = newManager();
  ASSERT_EQ(names(*reloaded), std::vector<std::string>{"raw_html"});
  EXPECT_EQ(reloaded->lookup("raw_html")->Description, "Finds <b>bold</b> & more in pages.");
  EXPECT_EQ(reloaded->catalogVersion(), 5);
  EXPECT_EQ(server_->hits(), 1);  // loading made no request

  // The first refresh still asks, with the cached ETag; the same bytes are no change.
  serve(payload, "W/\"x<y\"");
  ASSERT_TRUE(reloaded->refresh(false).has_value());
  EXPECT_EQ(server_->hits(), 2);
  EXPECT_EQ(server_->lastIfNoneMatch(), "W/\"x<y\"");
  EXPECT_EQ(changes_, 1);
}

// Each broken cache leaves a fresh manager with no tools and catalog version 0.
TEST_F(CatalogManagerTest, UntrustworthyCacheFilesAreIgnored) {
  serve(kV1, "\"v1\"");
  ASSERT_TRUE(newManager()->refresh(false).has_value());
  const std::string good = readAll(cachePath());
  // A fresh manager loads the good cache at construction.
  ASSERT_EQ(names(*newManager()).size(), 3u);

  auto withCache = [&](const std::string& text) {
    std::ofstream(cachePath(), std::ios::trunc | std::ios::binary) << text;
    return newManager();
  };
  std::string edited = good;
  // Changes one letter of a tool name inside the signed payload, which breaks the signature.
  size_t at = edited.find("zeta_feature");
  edited[at] = 'Z';
  std::string padded = good;
  // Inserts a pad member of kMaxCatalogBytes characters after the opening brace, pushing the file
  // past the cap.
  padded.insert(1, "\"pad\":\"" + std::string(kMaxCatalogBytes, 'x') + "\",");
  struct Case {
    const char* name;
    std::string text;
  };
  const Case kCases[] = {
      {"one payload byte edited", edited},
      {"larger than the cap", padded},
      {"not JSON", "{\"etag\":"},
      {"no envelope", "{\"etag\":\"\"}"},
      {"etag not text", "{\"etag\":1," + good.substr(good.find("\"envelope\""))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto manager = withCache(c.text);
    EXPECT_TRUE(manager->list().empty());
    EXPECT_EQ(manager->catalogVersion(), 0);
  }
  // Unknown cache members are ignored as long as the size fits.
  EXPECT_EQ(names(*withCache("{\"note\":[1]," + good.substr(1))).size(), 3u);

  // A cache that was ignored resets the floor: an older catalog is accepted again.
  auto manager = withCache(edited);
  serve(test::payloadWith(1, {}), "\"v0\"");
  EXPECT_TRUE(manager->refresh(false).has_value());
}

TEST_F(CatalogManagerTest, OriginMustBeHTTPSOnTheAllowedHost) {
  const std::string path = HttpsTestServer::kCatalogPath;
  const std::string port = std::to_string(server_->port());
  struct Case {
    const char* name;
    std::string endpoint;
  };
  // The endpoint must be https on exactly the allowed host. Another name for the same server,
  // plain http, malformed or empty text, and the allowed host placed in the user info are all
  // refused before any connection.
  const Case kCases[] = {
      {"other host name for the same server", "https://localhost:" + port + path},
      {"plain http", "http://127.0.0.1:" + port + path},
      {"not a URL", "::not a url::"},
      {"empty", ""},
      {"allowed host inside user info", "https://127.0.0.1@localhost:" + port + path},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    catalogSettings s = settings();
    s.endpoint = c.endpoint;
    auto manager = newManager(s);
    serve(kV1);
    auto st = manager->refresh(false);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message, kErrOriginNotAllowed);
    // The next check time moved before the failure: an unforced retry does nothing.
    EXPECT_TRUE(manager->refresh(false).has_value());
  }
  EXPECT_EQ(server_->hits(), 0);
}

// The first manager leaves a valid cache behind. Each manager after it has a key that is empty,
// not base64, or decodes to 31 bytes.
TEST_F(CatalogManagerTest, WithoutAUsableKeyNothingIsEverDownloaded) {
  serve(kV1);
  ASSERT_TRUE(newManager()->refresh(false).has_value());  // leaves a valid cache behind
  for (std::string keyText :
       {std::string(), std::string("not base64!"), base64Encode(std::string(31, 'k'))}) {
    SCOPED_TRACE(keyText);
    catalogSettings s = settings();
    s.publicKey = keyText;
    auto manager = newManager(s);
    EXPECT_FALSE(manager->hasPublisherKey());
    // The cache cannot be verified without a key, so it is not loaded. A forced refresh then
    // returns success without downloading.
    EXPECT_TRUE(manager->list().empty());  // the cache does not verify without the key
    EXPECT_TRUE(manager->refresh(true).has_value());
  }
  EXPECT_EQ(server_->hits(), 1);
}

// The slow response keeps the first download in flight while the second refresh starts. Both
// succeed, with one request and one change.
TEST_F(CatalogManagerTest, ConcurrentRefreshesCauseOneDownload) {
  auto manager = newManager();
  ScriptedResponse slow = ScriptedResponse::withBody(signer_.envelope(kV1));
  slow.delay = std::chrono::milliseconds(300);
  server_->respond(slow);
  Status results[2];
  std::thread a([&] { results[0] = manager->refresh(false); });
  std::thread b([&] { results[1] = manager->refresh(false); });
  a.join();
  b.join();
  EXPECT_TRUE(results[0].has_value());
  EXPECT_TRUE(results[1].has_value());
  EXPECT_EQ(server_->hits(), 1);
  EXPECT_EQ(changes_, 1);
}

TEST_F(CatalogManagerTest, UnwritableCacheInstallsNothing) {
  // A directory at the cache path makes writing the cache fail.
  ASSERT_TRUE(std::filesystem::create_directories(cachePath()));  // a directory in the way
  auto manager = newManager();
  serve(kV1);
  auto st = manager->refresh(false);
  ASSERT_FALSE(st.has_value());
  // The failed write means nothing is installed and the hook never runs.
  EXPECT_TRUE(manager->list().empty());
  EXPECT_EQ(changes_, 0);
}

// A catalog whose only tool is the capability tool reports no extension features. Its definition
// is read-only and its schema unchanged.
TEST_F(CatalogManagerTest, CapabilityToolAloneIsNoExtensionFeature) {
  auto manager = newManager();
  serve(test::payloadWith(1, {test::capabilityTool()}));
  ASSERT_TRUE(manager->refresh(false).has_value());
  EXPECT_FALSE(manager->hasExtensionFeatures());
  Json def = manager->listDefinitions().at(0);
  EXPECT_EQ(def["annotations"]["readOnlyHint"], true);
  EXPECT_EQ(def["inputSchema"], Json::parse(R"({"type":"object","additionalProperties":false})"));
}

// The timeout is 3000 ms, and the allowed host is the host part of the built-in URL.
TEST(CatalogSettings, BuiltInValuesComeFromTheBuild) {
  catalogSettings s = builtInCatalogSettings();
  EXPECT_EQ(s.endpoint, build::kCatalogURL);
  EXPECT_EQ(s.publicKey, build::kCatalogPublicKey);
  EXPECT_EQ(s.caFile, build::kCatalogCAFile);
  EXPECT_EQ(s.timeout, std::chrono::milliseconds(3000));
  auto parts = parseURL(build::kCatalogURL);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(s.allowedHost, parts->host);
}

// The fixed relative path is joined onto the home directory. An empty home gives the relative path
// alone.
TEST(CatalogSettings, CachePathLiesUnderTheHomeDirectory) {
  EXPECT_EQ(
      catalogCachePath("/Users/ann"),
      "/Users/ann/Library/Application Support/Vendrix/AgentConnector/tool-catalog-cache.json");
  EXPECT_EQ(catalogCachePath(""),
            "Library/Application Support/Vendrix/AgentConnector/tool-catalog-cache.json");
}

TEST(CatalogURL, SplitsSchemeAndHostName) {
  // The scheme is lowercased, while the host keeps its case. The brackets around an IPv6 literal
  // are removed. Text without a scheme fails to parse.
  auto parts = parseURL("HTTPS://Catalog.Example:8443/connector/catalog/v1.json");
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->host, "Catalog.Example");
  EXPECT_EQ(parseURL("https://[::1]:9/x")->host, "::1");
  EXPECT_FALSE(parseURL("no scheme here").has_value());
}

}  // namespace
}  // namespace vdx::catalog

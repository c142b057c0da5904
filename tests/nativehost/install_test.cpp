// install, install-native-host and uninstall-native-host in a temporary home.
#include "nativehost/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/connector_process.h"

namespace vdx::test {
namespace {

namespace fs = std::filesystem;

// The four browser manifest folders, relative to HOME. Tests index them 0 to 3, and the failure
// tests rely on this being the order in which manifests are written and removed.
const char* const kManifestDirs[] = {
    "Library/Application Support/Google/Chrome/NativeMessagingHosts",
    "Library/Application Support/Microsoft Edge/NativeMessagingHosts",
    "Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts",
    "Library/Application Support/Chromium/NativeMessagingHosts",
};
constexpr const char* kInstallDir = "Library/Application Support/Vendrix/AgentConnector";

// Reads the whole file in binary mode, so comparisons of the copied executable are byte-exact.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Returns the permission bits, including the setuid, setgid and sticky bits. It returns 0 when
// stat fails, so a missing path never equals an expected mode.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The exact bytes expected on disk: two-space indent, keys in alphabetical order and a trailing
// newline. The path and ID are spliced in without JSON escaping, so this only fits paths with no
// quotes or backslashes.
std::string expectedManifest(const std::string& path, const std::string& extensionID) {
  return "{\n"
         "  \"allowed_origins\": [\n"
         "    \"chrome-extension://" +
         extensionID +
         "/\"\n"
         "  ],\n"
         "  \"description\": \"Vendrix local Agent configuration and diagnostics\",\n"
         "  \"name\": \"com.vendrix.agent_connector\",\n"
         "  \"path\": \"" +
         path +
         "\",\n"
         "  \"type\": \"stdio\"\n"
         "}\n";
}

// Each test gets a fresh temporary directory as HOME, so manifests and the installed copy never
// touch the real home.
class Install : public ::testing::Test {
 protected:
  ProcessResult run(const std::vector<std::string>& args,
                    std::optional<std::string> extensionID = std::nullopt) {
    return runConnector(args, {{"HOME", home_.path()}, {"VDX_EXTENSION_ID", extensionID}});
  }
  std::string manifest(int i) const {
    return home_.file(std::string(kManifestDirs[i]) + "/com.vendrix.agent_connector.json");
  }
  std::string installed() const {
    return home_.file(std::string(kInstallDir) + "/vdx-agent-connector");
  }
  // Lists files in the install folder that start with the temporary-copy prefix.
  // directory_iterator throws if that folder is missing, so it is only called once the folder
  // exists.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home_.file(kInstallDir))) {
      auto name = entry.path().filename().string();
      if (name.starts_with(".vdx-agent-connector-")) names.push_back(name);
    }
    return names;
  }
  TempDir home_;
};

// The report's "manifest" is the first browser's file and "manifests" lists all four in folder
// order. The installer must also create Library and Application Support with mode 0700 in an empty
// home.
TEST_F(Install, RegistersTheExecutableWithAllFourBrowsers) {
  // canonical resolves links, so the manifest must hold the resolved path of the running
  // executable.
  const std::string connector = fs::canonical(connectorPath()).string();
  auto result = run({"install-native-host"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  std::string expected =
      "{\n  \"host\": \"com.vendrix.agent_connector\",\n  \"installed\": true,\n"
      "  \"manifest\": \"" +
      manifest(0) + "\",\n  \"manifests\": [\n";
  for (int i = 0; i < 4; ++i) expected += "    \"" + manifest(i) + (i < 3 ? "\",\n" : "\"\n");
  expected += "  ]\n}\n";
  EXPECT_EQ(result.out, expected);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kManifestDirs[i]);
    EXPECT_EQ(readAll(manifest(i)),
              expectedManifest(connector, "pajkhcemgbnlofidkejmacphbgnlifoe"));
    EXPECT_EQ(modeOf(manifest(i)), 0600u);
    EXPECT_EQ(modeOf(home_.file(kManifestDirs[i])), 0700u);
  }
  EXPECT_EQ(modeOf(home_.file("Library")), 0700u);
  EXPECT_EQ(modeOf(home_.file("Library/Application Support")), 0700u);
}

TEST_F(Install, ManifestsAllowTheConfiguredExtension) {
  // Manifest 3 is the last one written, so it shows the ID reached every manifest. The second run
  // then overwrites the file back to the default origin.
  auto result = run({"install-native-host"}, "abcdefghijklmnopabcdefghijklmnop");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto document = Json::parse(readAll(manifest(3)));
  EXPECT_EQ(document["allowed_origins"],
            Json::array({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}));
  // An empty variable means the default extension.
  ASSERT_EQ(run({"install-native-host"}, "").exitCode, 0);
  document = Json::parse(readAll(manifest(3)));
  EXPECT_EQ(document["allowed_origins"],
            Json::array({"chrome-extension://pajkhcemgbnlofidkejmacphbgnlifoe/"}));
}

TEST_F(Install, LauncherPathIsMadeAbsoluteAndClean) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::vector<std::string> args;
    std::string path;
  };
  // A relative launcher is joined to the working directory. "." is dropped, "x/.." cancels and
  // "//" collapses, giving cwd/bin/launcher. Stray positional arguments are ignored and the first
  // --launcher wins. A missing or empty value falls back to the canonical path of the running
  // executable.
  const Case kCases[] = {
      {{"install-native-host", "--launcher", "bin/./x/..//launcher"}, cwd + "/bin/launcher"},
      {{"install-native-host", "--launcher", "/opt//tools/../vdx"}, "/opt/vdx"},
      {{"install-native-host", "extra", "--launcher", "/a", "--launcher", "/b"}, "/a"},
      {{"install-native-host", "--launcher"}, fs::canonical(connectorPath()).string()},
      {{"install-native-host", "--launcher", ""}, fs::canonical(connectorPath()).string()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto result = run(c.args);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(Json::parse(readAll(manifest(0)))["path"], c.path);
  }
}

// The old file is 4000 spaces, far longer than a manifest. Exact equality afterwards shows it was
// truncated, not just overwritten at the start.
TEST_F(Install, ExistingManifestIsRewrittenInPlace) {
  fs::create_directories(home_.file(kManifestDirs[1]));
  { std::ofstream(manifest(1)) << std::string(4000, ' '); }
  ::chmod(manifest(1).c_str(), 0644);
  ASSERT_EQ(run({"install-native-host", "--launcher", "/x"}).exitCode, 0);
  EXPECT_EQ(readAll(manifest(1)), expectedManifest("/x", "pajkhcemgbnlofidkejmacphbgnlifoe"));
}

// Writes go in folder order and stop at the first failure. Manifests 0 and 1 exist, and 3 is never
// written. The error is reported on stdout as JSON with exit code 1.
TEST_F(Install, ManifestBlockedByADirectoryFailsAfterTheEarlierOnes) {
  fs::create_directories(manifest(2));
  auto result = run({"install-native-host", "--launcher", "/x"});
  EXPECT_EQ(result.exitCode, 1);
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(result.out.rfind(R"({"error":{"code":"connector_error","message":")", 0), 0u);
  EXPECT_TRUE(fs::exists(manifest(0)));
  EXPECT_TRUE(fs::exists(manifest(1)));
  EXPECT_FALSE(fs::exists(manifest(3)));
}

// Calls the library directly. The refusal comes before any directory is created, so Library must
// not exist afterwards.
TEST_F(Install, RelativePathIsRefusedAndNothingIsWritten) {
  for (const char* path : {"", "relative/tool", "./tool"}) {
    SCOPED_TRACE(path);
    auto result = nativehost::installNativeHost(home_.path(), path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "native host path must be absolute");
  }
  EXPECT_FALSE(fs::exists(home_.file("Library")));
}

// Uninstall with nothing installed, or with one manifest already gone, still reports removed and
// exits 0. The extra argument is ignored, and the manifest folders are left in place.
TEST_F(Install, UninstallRemovesOnlyTheManifests) {
  const std::string kRemoved =
      "{\n  \"host\": \"com.vendrix.agent_connector\",\n  \"removed\": true\n}\n";
  auto nothing = run({"uninstall-native-host"});
  EXPECT_EQ(nothing.exitCode, 0) << nothing.err;
  EXPECT_EQ(nothing.out, kRemoved);

  ASSERT_EQ(run({"install-native-host"}).exitCode, 0);
  fs::remove(manifest(1));  // one already gone
  auto result = run({"uninstall-native-host", "ignored"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, kRemoved);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(fs::exists(manifest(i)));
    EXPECT_TRUE(fs::is_directory(home_.file(kManifestDirs[i])));
  }
}

// A non-empty directory where manifest 1 should be cannot be deleted. Manifest 0 is already gone,
// but 2 and 3 stay, so removal stops at the first failure in folder order.
TEST_F(Install, UninstallStopsAtAManifestItCannotDelete) {
  ASSERT_EQ(run({"install-native-host"}).exitCode, 0);
  fs::remove(manifest(1));
  fs::create_directories(manifest(1) + "/inside");
  auto result = run({"uninstall-native-host"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_FALSE(fs::exists(manifest(0)));
  EXPECT_TRUE(fs::exists(manifest(2)));
  EXPECT_TRUE(fs::exists(manifest(3)));
}

TEST_F(Install, CopiesTheExecutableAndRegistersTheCopy) {
  const std::string source = readAll(connectorPath());
  auto result = run({"install"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // OrderedJson keeps the order of the printed keys, so the comparison below checks the output
  // order, not just the set of keys.
  auto document = OrderedJson::parse(result.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"executable", "installed", "native_host"}));
  EXPECT_EQ(document["executable"], installed());
  EXPECT_EQ(document["installed"], true);
  EXPECT_EQ(document["native_host"]["manifest"], manifest(0));
  EXPECT_EQ(document["native_host"]["host"], "com.vendrix.agent_connector");
  EXPECT_TRUE(readAll(installed()) == source);
  EXPECT_EQ(modeOf(installed()), 0755u);
  EXPECT_EQ(modeOf(home_.file(kInstallDir)), 0700u);
  EXPECT_EQ(modeOf(home_.file("Library/Application Support/Vendrix")), 0700u);
  // The manifest must name the installed copy, not the executable the test launched.
  EXPECT_EQ(readAll(manifest(0)),
            expectedManifest(installed(), "pajkhcemgbnlofidkejmacphbgnlifoe"));
  // No temporary copy may remain once it has been renamed into place.
  EXPECT_TRUE(leftovers().empty());
}

// The replaced copy gets its content and its 0755 mode back, even though the stale file had 0700.
TEST_F(Install, SecondInstallReplacesTheFirst) {
  ASSERT_EQ(run({"install"}).exitCode, 0);
  { std::ofstream(installed(), std::ios::trunc) << "an older build"; }
  ::chmod(installed().c_str(), 0700);
  auto result = run({"install"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(readAll(installed()) == readAll(connectorPath()));
  EXPECT_EQ(modeOf(installed()), 0755u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Install, InstalledCopyReinstallsWithoutCopying) {
  ASSERT_EQ(run({"install"}).exitCode, 0);
  struct stat before {};
  ASSERT_EQ(::stat(installed().c_str(), &before), 0);
  // Removing manifest 2 shows that the second run still re-registers every browser even though it
  // skips the copy.
  fs::remove(manifest(2));
  auto result = runProgram(installed(), {"install"}, {{"HOME", home_.path()}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  struct stat after {};
  ASSERT_EQ(::stat(installed().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // a copy would have been renamed into place
  EXPECT_TRUE(fs::exists(manifest(2)));
  EXPECT_EQ(Json::parse(result.out)["executable"], installed());
  EXPECT_TRUE(leftovers().empty());
}

// A home reached through a symbolic link names the installed copy differently from the resolved
// path the running copy sees; it is still the same file and is not copied over itself.
TEST_F(Install, InstalledCopyUnderALinkedHomeReinstallsWithoutCopying) {
  TempDir outer;
  const std::string linkedHome = outer.file("home");
  fs::create_directory_symlink(home_.path(), linkedHome);
  auto first = runConnector({"install"}, {{"HOME", linkedHome}});
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  struct stat before {};
  ASSERT_EQ(::stat(installed().c_str(), &before), 0);
  auto again = runProgram(linkedHome + "/" + kInstallDir + "/vdx-agent-connector", {"install"},
                          {{"HOME", linkedHome}});
  ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
  struct stat after {};
  ASSERT_EQ(::stat(installed().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The reported executable keeps the linked spelling of HOME, not the resolved one.
  EXPECT_EQ(Json::parse(again.out)["executable"],
            linkedHome + "/" + kInstallDir + "/vdx-agent-connector");
  EXPECT_TRUE(leftovers().empty());
}

// A link at the install path that leads to the running executable is replaced by a real copy,
// not taken for an installation.
TEST_F(Install, LinkAtTheInstallPathIsReplacedByACopy) {
  fs::create_directories(home_.file(kInstallDir));
  fs::create_symlink(fs::canonical(connectorPath()), installed());
  auto result = run({"install"});
  ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
  // A symbolic link to the running executable counts as absent, so a regular file is copied over
  // it.
  EXPECT_FALSE(fs::is_symlink(installed()));
  EXPECT_TRUE(readAll(installed()) == readAll(connectorPath()));
  EXPECT_EQ(modeOf(installed()), 0755u);
}

TEST_F(Install, FailedCopyLeavesNoTemporaryFile) {
  // A non-empty directory where the executable must go: the final rename fails.
  fs::create_directories(installed() + "/occupied");
  auto result = run({"install"});
  EXPECT_EQ(result.exitCode, 1);
  // The failure message names the executable file, and manifest 0 is missing, so registration is
  // not attempted after a failed copy.
  EXPECT_NE(result.out.find("vdx-agent-connector"), std::string::npos) << result.out;
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(fs::is_directory(installed() + "/occupied"));
  EXPECT_FALSE(fs::exists(manifest(0)));
}

// Registration fails after the copy succeeded. The command exits 1, but the installed copy stays
// complete and no temporary file is left.
TEST_F(Install, FailedRegistrationKeepsTheInstalledExecutable) {
  fs::create_directories(manifest(0));
  auto result = run({"install"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(readAll(installed()) == readAll(connectorPath()));
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace vdx::test

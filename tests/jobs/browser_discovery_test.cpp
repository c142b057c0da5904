// Browser discovery and the launch command in a temporary home with stand-in browser programs.
#include "jobs/browser_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include "base/fs.h"
#include "env_guard.h"
#include "support/connector_process.h"

namespace vdx::jobs {
namespace {

constexpr const char* kURL = "chrome-extension://x/index.html#vdx_mcp_job=rk_1";
// The extension ID that every Choices case searches for. addExtension uses it unless given another
// ID, so a directory with this name under a profile's Extensions folder marks the extension as
// present.
constexpr const char* kDefaultID = "pajkhcemgbnlofidkejmacphbgnlifoe";

// A home directory with the real user-data layout and the browsers' executables moved into a
// folder of the test, so that "installed" means a file there.
class DiscoveryTest : public ::testing::Test {
 public:
  // Both override variables are unset, so values from the surrounding environment cannot redirect
  // the launch or change the searched ID. The guard puts them back when the test ends.
  void SetUp() override {
    freshDirectories();
    env.set("VDX_BROWSER_PATH", std::nullopt);
    env.set("VDX_EXTENSION_ID", std::nullopt);
  }

  // A new, empty home and application folder.
  void freshDirectories() {
    // Each call gives new, empty home and application directories. This way the Choices cases,
    // which run one after another in one test, never see each other's installs or extensions.
    home = std::make_unique<vdx::test::TempDir>();
    apps = std::make_unique<vdx::test::TempDir>();
    // HOME follows the new directory, so anything that reads the home from the environment sees
    // this tree.
    env.set("HOME", home->path());
  }

  // Keeps the real table's names, user-data roots and order for the given home. Each executable is
  // redirected to a file of the same name under apps, so a browser counts as installed only after
  // install() has created that file.
  std::vector<browserCandidate> candidates(std::string_view forHome) const {
    std::vector<browserCandidate> table = browserCandidates(forHome);
    for (browserCandidate& c : table) c.executable = apps->file(c.name);
    return table;
  }
  // Wraps candidates for browserLaunchCommand. The lambda captures this, so it must not outlive
  // the fixture.
  candidateSource source() const {
    return [this](std::string_view h) { return candidates(h); };
  }

  // The user-data directory of the browser with this name.
  std::string root(std::string_view name) const {
    // Searches the unmodified table for the current home and returns the browser's first extension
    // root.
    for (const browserCandidate& c : browserCandidates(home->path())) {
      if (c.name == name) return c.extensionRoots.at(0);
    }
    // An unknown name records a non-fatal failure and returns an empty path, so the test continues
    // with paths relative to nothing.
    ADD_FAILURE() << "no browser " << name;
    return {};
  }

  // Only the file's presence matters to selection; no execute bit is set here.
  void install(std::string_view name) {
    std::ofstream(apps->file(std::string(name))) << "#!/bin/sh\n";
  }
  // Creates <root>/<profile>/Extensions/<id>. A failing ASSERT_TRUE in this void helper only
  // returns from the helper, so the calling lambda keeps going.
  void addExtension(std::string_view browser, std::string_view profile,
                    std::string_view id = kDefaultID) {
    std::string dir = joinPath(joinPath(root(browser), profile), "Extensions");
    ASSERT_TRUE(makeDirectories(joinPath(dir, id), 0700).has_value());
  }
  // The root is created first because the browser's user-data directory may not exist yet when
  // Local State is written.
  void writeLocalState(std::string_view browser, const std::string& text) {
    ASSERT_TRUE(makeDirectories(root(browser), 0700).has_value());
    std::ofstream(joinPath(root(browser), "Local State")) << text;
  }

  std::unique_ptr<vdx::test::TempDir> home;
  std::unique_ptr<vdx::test::TempDir> apps;
  // Declared last, so it is destroyed first: HOME and the VDX variables are restored before the
  // directories are released.
  testing::envGuard env;
};

// Pins the table for a literal home: four browsers in this order, the macOS app-bundle paths, one
// user-data root under Library/Application Support, and an empty profile. Choices relies on this
// order, because earlier rows win ties.
TEST_F(DiscoveryTest, CandidateTable) {
  std::vector<browserCandidate> table = browserCandidates("/Users/u");
  ASSERT_EQ(table.size(), 4u);
  const char* kBase = "/Users/u/Library/Application Support/";
  const std::vector<std::vector<std::string>> kExpected = {
      {"Google Chrome", "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
       std::string(kBase) + "Google/Chrome"},
      {"Microsoft Edge", "/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
       std::string(kBase) + "Microsoft Edge"},
      {"Brave Browser", "/Applications/Brave Browser.app/Contents/MacOS/Brave Browser",
       std::string(kBase) + "BraveSoftware/Brave-Browser"},
      {"Chromium", "/Applications/Chromium.app/Contents/MacOS/Chromium",
       std::string(kBase) + "Chromium"},
  };
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(table[i].name, kExpected[i][0]);
    EXPECT_EQ(table[i].executable, kExpected[i][1]);
    EXPECT_EQ(table[i].extensionRoots, std::vector<std::string>{kExpected[i][2]});
    EXPECT_EQ(table[i].profile, "");
  }
}

// Every case starts from fresh directories, runs its arrange step, then calls selectBrowser on the
// redirected table with the constant ID. Together the cases require that only installed browsers
// count and that having the extension outranks table order. Table order breaks ties, and a
// last-used profile that holds the extension wins. Otherwise profile names are scanned in byte
// order.
TEST_F(DiscoveryTest, Choices) {
  struct Case {
    const char* name;
    std::function<void(DiscoveryTest&)> arrange;
    const char* browser;  // nullptr: the error is expected
    const char* profile;
  };
  const Case kCases[] = {
      {"nothing installed", [](DiscoveryTest&) {}, nullptr, ""},
      {"extension only in a browser that is not installed",
       [](DiscoveryTest& t) { t.addExtension("Google Chrome", "Default"); }, nullptr, ""},
      {"installed browser with the extension beats a preferred one without",
       [](DiscoveryTest& t) {
         // Chrome comes earlier in the table, but only Edge has the extension, so Edge and its
         // Profile 2 are expected.
         t.install("Google Chrome");
         t.install("Microsoft Edge");
         t.addExtension("Microsoft Edge", "Profile 2");
       },
       "Microsoft Edge", "Profile 2"},
      {"table order among browsers with the extension",
       [](DiscoveryTest& t) {
         // Both browsers have the extension in Default, so Chrome wins by being first in the
         // table.
         t.install("Google Chrome");
         t.install("Microsoft Edge");
         t.addExtension("Google Chrome", "Default");
         t.addExtension("Microsoft Edge", "Default");
       },
       "Google Chrome", "Default"},
      {"no extension anywhere: first installed browser, no profile",
       [](DiscoveryTest& t) {
         // With no extension anywhere, the first installed row wins (Brave precedes Chromium) and
         // the profile stays empty.
         t.install("Brave Browser");
         t.install("Chromium");
       },
       "Brave Browser", ""},
      {"last used profile first",
       [](DiscoveryTest& t) {
         t.install("Google Chrome");
         t.addExtension("Google Chrome", "Default");
         t.addExtension("Google Chrome", "Profile 3");
         // Local State names Profile 3 as last used, and Profile 3 holds the extension, so it is
         // chosen over Default.
         t.writeLocalState("Google Chrome", R"({"profile":{"last_used":"Profile 3"}})");
       },
       "Google Chrome", "Profile 3"},
      {"last used profile without the extension: byte order scan",
       [](DiscoveryTest& t) {
         t.install("Chromium");
         t.addExtension("Chromium", "Profile 2");
         t.addExtension("Chromium", "Profile 10");
         // Profile 1 exists without an Extensions folder. It is the last-used profile but does not
         // qualify, so selection falls back to scanning names: "Profile 10" precedes "Profile 2"
         // because '1' < '2' at the first differing byte.
         ASSERT_TRUE(makeDirectories(joinPath(t.root("Chromium"), "Profile 1"), 0700));
         t.writeLocalState("Chromium", R"({"profile":{"last_used":"Profile 1"}})");
       },
       "Chromium", "Profile 10"},
      {"Default comes before Profile 1",
       [](DiscoveryTest& t) {
         // The profiles are created in reverse order, so the result cannot come from creation
         // order; 'D' also precedes 'P' byte-wise.
         t.install("Chromium");
         t.addExtension("Chromium", "Profile 1");
         t.addExtension("Chromium", "Default");
       },
       "Chromium", "Default"},
      {"Local State that is not JSON is ignored",
       [](DiscoveryTest& t) {
         t.install("Chromium");
         t.addExtension("Chromium", "Profile 1");
         // Unparseable Local State must not make selection fail; the scan still finds Profile 1.
         t.writeLocalState("Chromium", "{not json");
       },
       "Chromium", "Profile 1"},
      {"Local State whose profile is not an object is ignored",
       [](DiscoveryTest& t) {
         t.install("Chromium");
         t.addExtension("Chromium", "Profile 1");
         // Here profile is a string, so no last_used can be read from it and the scan decides.
         t.writeLocalState("Chromium", R"({"profile":"Default"})");
       },
       "Chromium", "Profile 1"},
      {"a number as last_used is read as its text",
       [](DiscoveryTest& t) {
         t.install("Chromium");
         t.addExtension("Chromium", "7");
         t.addExtension("Chromium", "Default");
         // last_used is the JSON number 7, and the expected profile is the directory named "7".
         t.writeLocalState("Chromium", R"({"profile":{"last_used":7}})");
       },
       "Chromium", "7"},
      {"a dangling symbolic link does not count",
       [](DiscoveryTest& t) {
         t.install("Google Chrome");
         t.install("Chromium");
         // Chrome is installed and earlier in the table, but its Default entry is a symlink to a
         // path that does not exist.
         std::string dir = joinPath(joinPath(t.root("Google Chrome"), "Default"), "Extensions");
         ASSERT_TRUE(makeDirectories(dir, 0700));
         ASSERT_EQ(::symlink("/nonexistent/target", joinPath(dir, kDefaultID).c_str()), 0);
         // Expecting Chromium here shows that a broken link is not taken as the extension.
         t.addExtension("Chromium", "Default");
       },
       "Chromium", "Default"},
      {"a symbolic link to the extension counts",
       [](DiscoveryTest& t) {
         t.install("Google Chrome");
         std::string dir = joinPath(joinPath(t.root("Google Chrome"), "Default"), "Extensions");
         ASSERT_TRUE(makeDirectories(dir, 0700));
         // The link points at the existing apps directory and is accepted, so presence is judged
         // through the link's target.
         ASSERT_EQ(::symlink(t.apps->path().c_str(), joinPath(dir, kDefaultID).c_str()), 0);
       },
       "Google Chrome", "Default"},
      {"an extension entry that is a plain file counts",
       [](DiscoveryTest& t) {
         t.install("Google Chrome");
         // A profile called Work, which is neither Default nor "Profile N", is still scanned.
         std::string dir = joinPath(joinPath(t.root("Google Chrome"), "Work"), "Extensions");
         ASSERT_TRUE(makeDirectories(dir, 0700));
         // An empty regular file named after the ID counts as the extension.
         std::ofstream(joinPath(dir, kDefaultID)) << "";
       },
       "Google Chrome", "Work"},
      {"another extension's ID does not count",
       [](DiscoveryTest& t) {
         t.install("Google Chrome");
         t.install("Microsoft Edge");
         // Edge holds only a different ID, so no extension is found, and the first installed row,
         // Chrome, wins with no profile.
         t.addExtension("Microsoft Edge", "Default", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
       },
       "Google Chrome", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    freshDirectories();
    c.arrange(*this);
    // The ID is passed directly rather than read from the environment, so only selectBrowser is
    // under test.
    Result<browserCandidate> chosen = selectBrowser(candidates(home->path()), kDefaultID);
    if (c.browser == nullptr) {
      ASSERT_FALSE(chosen.has_value());
      // The same message is expected by EmptyOverrideMeansDetection and by the launcher's
      // no-browser failure case.
      EXPECT_EQ(chosen.error().message, "no supported Chromium browser was found");
    } else {
      ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
      EXPECT_EQ(chosen->name, c.browser);
      EXPECT_EQ(chosen->profile, c.profile);
    }
  }
}

// A chosen profile becomes --profile-directory=<profile> ahead of the URL, and the program is the
// redirected executable.
TEST_F(DiscoveryTest, LaunchCommandWithProfile) {
  install("Google Chrome");
  install("Microsoft Edge");
  addExtension("Microsoft Edge", "Profile 2");
  Result<Command> command = browserLaunchCommand(kURL, source());
  ASSERT_TRUE(command.has_value()) << command.error().message;
  EXPECT_EQ(command->program, apps->file("Microsoft Edge"));
  EXPECT_EQ(command->args, (std::vector<std::string>{"--profile-directory=Profile 2", kURL}));
}

// An empty profile adds no flag, so the URL is the only argument.
TEST_F(DiscoveryTest, LaunchCommandWithoutProfileHasOnlyTheURL) {
  install("Brave Browser");
  Result<Command> command = browserLaunchCommand(kURL, source());
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->program, apps->file("Brave Browser"));
  EXPECT_EQ(command->args, std::vector<std::string>{kURL});
}

// The default ID matches nothing here, so Chrome wins as the first installed browser.
TEST_F(DiscoveryTest, ExtensionIDFromTheEnvironmentIsReadAtTheCall) {
  install("Google Chrome");
  install("Chromium");
  addExtension("Chromium", "Default", "cccccccccccccccccccccccccccccccc");
  Result<Command> before = browserLaunchCommand(kURL, source());
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->program, apps->file("Google Chrome"));
  // Once the variable names the ID found in Chromium's Default, the next call picks Chromium. This
  // shows the variable is read on each call.
  env.set("VDX_EXTENSION_ID", "cccccccccccccccccccccccccccccccc");
  Result<Command> after = browserLaunchCommand(kURL, source());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->program, apps->file("Chromium"));
}

TEST_F(DiscoveryTest, OverrideReplacesDetection) {
  install("Google Chrome");
  addExtension("Google Chrome", "Default");
  // A non-empty override is used verbatim as the program, whether it is a path with a space or a
  // bare name. The URL is the only argument, even though detection would have found Chrome with
  // the extension.
  for (const char* program : {"/opt/my browser/run", "my-browser"}) {
    SCOPED_TRACE(program);
    env.set("VDX_BROWSER_PATH", program);
    Result<Command> command = browserLaunchCommand(kURL, source());
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->program, program);
    EXPECT_EQ(command->args, std::vector<std::string>{kURL});
  }
  // Nothing else is consulted: not even a home directory.
  env.set("VDX_BROWSER_PATH", "browser");
  bool consulted = false;
  // This source records whether it was called; with an override set, it must never be.
  Result<Command> command = browserLaunchCommand(kURL, [&](std::string_view) {
    consulted = true;
    return std::vector<browserCandidate>{};
  });
  ASSERT_TRUE(command.has_value());
  EXPECT_FALSE(consulted);
}

// An empty value behaves like an unset one: detection runs and, with nothing installed, fails with
// the usual message.
TEST_F(DiscoveryTest, EmptyOverrideMeansDetection) {
  env.set("VDX_BROWSER_PATH", "");
  Result<Command> command = browserLaunchCommand(kURL, source());
  ASSERT_FALSE(command.has_value());
  EXPECT_EQ(command.error().message, "no supported Chromium browser was found");
}

}  // namespace
}  // namespace vdx::jobs

// What a test that plays the extension needs: the values of the page URL's fragment, and a
// plain TCP connection to the bridge on loopback.
#pragma once

#include <optional>
#include <string>

namespace vdx::test {

// The three values the extension page finds in its URL fragment.
struct extensionPage {
  std::string jobID;
  int port = 0;
  std::string token;
};
// Nothing when the URL has no fragment or lacks one of the three.
std::optional<extensionPage> parsePageURL(const std::string& url);

// A connected TCP socket to 127.0.0.1:`port` (close-on-exec), or -1.
int connectLoopback(int port);

}  // namespace vdx::test

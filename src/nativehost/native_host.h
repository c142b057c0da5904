// The native messaging host: framed JSON requests from the browser, answered one at a time.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace vdx::nativehost {

// The whole host on standard input and output. An origin that begins with
// "chrome-extension://" must be exactly the companion extension's origin with its final "/",
// else the host fails with "rejected extension origin" before reading anything; any other
// origin, the empty one included, is accepted. Ends without error when the input ends at a
// message boundary or inside a length prefix, and after answering an oversized length.
Status runNativeHost(const std::string& origin);

// The message loop of runNativeHost on the given descriptors, for `home` and `executable`.
Status serveNativeMessages(int inFd, int outFd, const std::string& home,
                           const std::string& executable);

// Writes one framed message: the 4-byte little-endian length, then the compact HTML-safe JSON.
// A value that cannot be encoded, or whose text is longer than the limit, writes nothing.
Status writeNativeMessage(int fd, const OrderedJson& value);

}  // namespace vdx::nativehost

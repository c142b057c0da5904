// Wire constants of the native messaging channel and the browser registration.
#pragma once

#include <cstddef>
#include <string_view>

namespace vdx::nativehost {

// Largest message body accepted or sent, in bytes; a message of exactly this size is allowed.
inline constexpr size_t kMaxNativeMessageBytes = size_t{1} << 20;
// Every message starts with its body length as a little-endian unsigned 32-bit integer.
inline constexpr size_t kNativeHeaderBytes = 4;

inline constexpr std::string_view kOversizedRequestMessage = "Native message exceeds 1 MB";
inline constexpr std::string_view kOversizedResponseMessage = "native response exceeds 1 MB";
inline constexpr std::string_view kRejectedOriginMessage = "rejected extension origin";
inline constexpr std::string_view kUnsupportedActionMessage = "unsupported native action";
inline constexpr std::string_view kNoAgentChosenMessage = "choose at least one supported Agent";

inline constexpr std::string_view kInvalidMessageCode = "invalid_native_message";
inline constexpr std::string_view kActionFailedCode = "native_action_failed";

inline constexpr std::string_view kManifestDescription =
    "Vendrix local Agent configuration and diagnostics";
inline constexpr std::string_view kRelativePathMessage = "native host path must be absolute";

}  // namespace vdx::nativehost

// Fixed texts of the product that several subsystems and the tests refer to.
#pragma once

#include <string_view>

namespace vdx {

inline constexpr std::string_view kConnectorVersion = "0.5.3";
inline constexpr std::string_view kConnectorDisplayName = "Vendrix Agent Connector";
inline constexpr std::string_view kMCPServerName = "velmora";
inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";
inline constexpr std::string_view kNativeHostName = "com.vendrix.agent_connector";
inline constexpr std::string_view kDefaultExtensionID = "pajkhcemgbnlofidkejmacphbgnlifoe";
inline constexpr std::string_view kExtensionOriginPrefix = "chrome-extension://";
inline constexpr std::string_view kServeLogPrefix = "[velmora-mcp] ";

}  // namespace vdx

// Fixed texts and limits of the jobs subsystem that the MCP side, the bridge and tests share.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace vdx::jobs {

// Every new job starts here; the extension takes a job over by posting any other status.
inline constexpr std::string_view kStatusOpeningExtension = "opening_extension";
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusCancelled = "cancelled";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusExtensionNotDetected = "extension_not_detected";

inline constexpr std::string_view kPrefixKeywordRank = "rk_";
inline constexpr std::string_view kPrefixFeature = "ag_";

inline constexpr std::string_view kBusyCode = "busy";
inline constexpr std::string_view kBusyMessage = "Another Connector job is already active";
inline constexpr std::string_view kInvalidJobIDMessage = "invalid job id";

// The largest POST body the bridge accepts; one byte more answers "invalid_json".
inline constexpr size_t kMaxBridgeBodyBytes = 1 << 20;

// How long the extension has to take a launched job over.
inline constexpr std::chrono::milliseconds kExtensionWatchDelay = std::chrono::seconds(15);
inline constexpr std::string_view kLaunchFailedCode = "browser_launch_failed";
inline constexpr std::string_view kNotDetectedCode = "extension_not_detected";
inline constexpr std::string_view kNotDetectedMessage =
    "Vendrix did not connect. Install or enable the extension, then start a new query.";
inline constexpr std::string_view kNoBrowserMessage = "no supported Chromium browser was found";

// A job created for a start whose bridge could not be started is closed with this code.
inline constexpr std::string_view kBridgeStartFailedCode = "bridge_start_failed";

}  // namespace vdx::jobs

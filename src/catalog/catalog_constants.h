// Limits and fixed texts of the signed tool catalog that code and tests refer to by name.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vdx::catalog {

// Envelope and payload.
inline constexpr int64_t kCatalogFormatVersion = 1;
inline constexpr size_t kMaxCatalogTools = 32;
inline constexpr size_t kMinDescriptionBytes = 16;
inline constexpr size_t kMaxDescriptionBytes = 1000;
inline constexpr std::string_view kToolNamePattern = "^[a-z][a-z0-9_]{2,63}$";

// Executors: the only two a catalog may name.
inline constexpr std::string_view kExtensionFeatureExecutor = "extension.feature.v1";
inline constexpr std::string_view kCapabilitiesExecutor = "connector.capabilities.v1";
inline constexpr std::string_view kCapabilityToolName = "get_connector_capabilities";

// Names a catalog tool may never take, listed or not.
inline constexpr std::string_view kBuiltInToolNames[] = {
    "start_keyword_rank_check", "get_keyword_rank_check", "cancel_keyword_rank_check",
    "get_vendrix_job",          "cancel_vendrix_job",
};

// Manager: size caps, request time-out, spacing of unforced refreshes.
inline constexpr size_t kMaxCatalogBytes = 262144;                 // cache file and download
inline constexpr size_t kCatalogReadLimit = kMaxCatalogBytes + 1;  // stop reading past this
inline constexpr std::chrono::milliseconds kCatalogRequestTimeout{3000};
inline constexpr std::chrono::minutes kRefreshSpacing{5};
inline constexpr std::string_view kCacheFileName = "tool-catalog-cache.json";

// Feature schemas and arguments.
inline constexpr size_t kMaxSchemaTopLevelKeys = 4;
inline constexpr size_t kMaxFeatureFields = 16;
inline constexpr std::string_view kFieldNamePattern = "^[a-z][a-z0-9_]{0,39}$";
inline constexpr int64_t kMaxStringLength = 512;
inline constexpr size_t kMaxEnumEntries = 30;
inline constexpr int64_t kMaxIntegerBound = 100000;
inline constexpr int64_t kMaxArrayItems = 100;
inline constexpr size_t kMaxFeatureArgsBytes = 32768;

// Validation messages (plain errors, exact texts).
inline constexpr std::string_view kErrKeyUnavailable = "catalog publisher key is unavailable";
inline constexpr std::string_view kErrSignatureInvalid = "catalog signature is invalid";
inline constexpr std::string_view kErrIncompatible = "catalog is incompatible with this Connector";
inline constexpr std::string_view kErrTooManyTools = "catalog has too many tools";
inline constexpr std::string_view kErrToolMetadata = "invalid catalog tool metadata";
inline constexpr std::string_view kErrShadowsBuiltIn = "catalog tool shadows a built-in tool";
inline constexpr std::string_view kErrDuplicateTool = "duplicate catalog tool";
inline constexpr std::string_view kErrFeatureRequirement = "invalid extension feature requirement";
inline constexpr std::string_view kErrLocalCapability = "invalid local capability tool";
inline constexpr std::string_view kErrExecutorNotAllowed = "catalog executor is not allowlisted";

// Manager messages.
inline constexpr std::string_view kErrOriginNotAllowed = "catalog origin is not allowlisted";
inline constexpr std::string_view kErrResponseTooLarge = "catalog response is too large";
inline constexpr std::string_view kErrRollback = "catalog rollback rejected";
inline constexpr std::string_view kErrVersionNotIncremented =
    "catalog version changed without increment";
// "catalog HTTP %d" is built where the status is known.

}  // namespace vdx::catalog

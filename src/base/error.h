// Errors as values: the one error type every subsystem returns, and Result<T> around it.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vdx {

// A failure reported to a caller. `code` is empty for a plain error (its message is the whole
// story); structured errors carry a machine code such as "busy" or "invalid_request" and, for
// "busy", the public view of the job that blocks the operation.
struct Error {
  std::string code;
  std::string message;
  std::optional<nlohmann::json> activeJob;

  static Error plain(std::string message) { return Error{{}, std::move(message), std::nullopt}; }
  static Error coded(std::string code, std::string message,
                     std::optional<nlohmann::json> activeJob = std::nullopt) {
    return Error{std::move(code), std::move(message), std::move(activeJob)};
  }
  // The message for a failed system call on `what` (usually a path): "what: strerror(errnum)".
  static Error fromErrno(const std::string& what, int errnum);

  bool isConnectorError() const { return !code.empty(); }
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error::plain(std::move(message)));
}

}  // namespace vdx

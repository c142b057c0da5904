// Comparison of three-part numeric versions such as "0.5.3".
#include <array>
#include <cstdint>
#include <optional>

#include "catalog/catalog_format.h"

namespace vdx::catalog {
namespace {

// One part: an optional sign, then decimal digits, fitting a signed 64-bit integer and not
// negative ("-0" is zero). Leading zeros are allowed.
std::optional<uint64_t> parsePart(std::string_view p) {
  bool negative = false;
  if (!p.empty() && (p.front() == '+' || p.front() == '-')) {
    negative = p.front() == '-';
    p.remove_prefix(1);
  }
  if (p.empty()) return std::nullopt;
  constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX) + 1;  // magnitude of INT64_MIN
  uint64_t value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (kLimit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (negative) {
    if (value != 0) return std::nullopt;
    return 0;
  }
  if (value > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return value;
}

std::optional<std::array<uint64_t, 3>> parseVersion(std::string_view v) {
  std::array<uint64_t, 3> parts{};
  size_t index = 0;
  for (;;) {
    size_t dot = v.find('.');
    if (index == parts.size()) return std::nullopt;  // a fourth part
    auto part = parsePart(v.substr(0, dot));
    if (!part) return std::nullopt;
    parts[index++] = *part;
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  if (index != parts.size()) return std::nullopt;
  return parts;
}

}  // namespace

bool versionAtLeast(std::string_view have, std::string_view want) {
  auto h = parseVersion(have);
  auto w = parseVersion(want);
  if (!h || !w) return false;
  return *h >= *w;  // lexicographic over the three numbers
}

}  // namespace vdx::catalog

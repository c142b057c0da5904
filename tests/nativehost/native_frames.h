// Framing helpers for talking to the native host over its standard streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdx::test {

// The 4-byte little-endian length, as the browser writes it.
inline std::string lengthPrefix(uint32_t length) {
  return {static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
          static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
}

inline std::string frame(const std::string& body) {
  return lengthPrefix(static_cast<uint32_t>(body.size())) + body;
}

// Splits a host's output into message bodies. `rest` gets whatever does not form a whole
// message (empty when the output is nothing but messages).
inline std::vector<std::string> splitFrames(const std::string& out, std::string* rest = nullptr) {
  std::vector<std::string> bodies;
  size_t at = 0;
  while (out.size() - at >= 4) {
    uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(out[at + i]);
    if (out.size() - at - 4 < length) break;
    bodies.push_back(out.substr(at + 4, length));
    at += 4 + length;
  }
  if (rest) *rest = out.substr(at);
  return bodies;
}

}  // namespace vdx::test

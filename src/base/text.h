// Small text helpers shared by the subsystems: trimming, letter case, UTF-8 counting.
#pragma once

#include <string>
#include <string_view>

namespace vdx {

// Removes ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
std::string_view trimASCII(std::string_view s);
// Removes Unicode white space (the White_Space property) at both ends; invalid UTF-8 is kept.
std::string_view trimUnicode(std::string_view s);

std::string toLowerASCII(std::string_view s);
std::string toUpperASCII(std::string_view s);
// Simple Unicode case mapping of every code point (as Go's strings.ToLower/ToUpper do);
// invalid bytes are kept as they are.
std::string toLowerUnicode(std::string_view s);
std::string toUpperUnicode(std::string_view s);

// Counts Unicode code points; every byte that is not part of a valid UTF-8 sequence counts as one.
size_t codePointCount(std::string_view s);

// Decodes one code point at the front of `s`. Returns the code point and its length in bytes;
// an invalid or truncated sequence (overlong, surrogate, above U+10FFFF) gives {0xFFFD, 1}.
struct DecodedRune {
  char32_t rune;
  size_t size;
};
DecodedRune decodeRune(std::string_view s);
void appendUTF8(std::string& out, char32_t rune);
bool isValidUTF8(std::string_view s);
// Replaces every invalid byte with U+FFFD.
std::string sanitizeUTF8(std::string_view s);

bool startsWith(std::string_view s, std::string_view prefix);

}  // namespace vdx

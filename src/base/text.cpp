// Text helpers: trimming, case mapping and UTF-8 decoding.
#include "base/text.h"

#include <cwctype>

namespace vdx {
namespace {

// Compares raw bytes, so no byte of a multi-byte UTF-8 sequence (all are 0x80 or above) ever
// counts as space, and the current C locale has no effect.
bool isASCIISpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The White_Space property of Unicode.
bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Decodes the last code point of s (for trimming from the right).
DecodedRune decodeLastRune(std::string_view s) {
  // Callers must pass a non-empty view, since size() - 1 would wrap on empty. The scan steps back
  // over at most three continuation bytes, the most a four-byte sequence has. For "a\xE2\x80\x83"
  // it stops at index 1, which decodes to U+2003 with size 3.
  size_t start = s.size() - 1;
  size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  DecodedRune r = decodeRune(s.substr(start));
  // The sequence found must end exactly at the end of s. For "\xC3\xA9\x80" the scan stops at 0,
  // decodeRune reads two bytes, and 0 + 2 != 3, so the stray last byte is reported as one invalid
  // byte.
  if (start + r.size != s.size()) return {0xFFFD, 1};
  return r;
}

template <class Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune r = decodeRune(s.substr(i));
    // Testing size as well as the rune keeps a literal U+FFFD in the input, which decodes with
    // size 3, apart from an invalid byte, which decodes with size 1.
    if (r.rune == 0xFFFD && r.size == 1) {
      out.push_back(s[i]);
    } else {
      appendUTF8(out, map(r.rune));
    }
    i += r.size;
  }
  return out;
}

}  // namespace

// The result views the caller's buffer, so it lives only as long as that buffer does.
std::string_view trimASCII(std::string_view s) {
  while (!s.empty() && isASCIISpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isASCIISpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trimUnicode(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = decodeRune(s);
    // Stops at an invalid byte, so broken UTF-8 at either edge stays in the result.
    if (r.size == 1 && r.rune == 0xFFFD) break;
    if (!isUnicodeSpace(r.rune)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    DecodedRune r = decodeLastRune(s);
    if (r.size == 1 && r.rune == 0xFFFD) break;
    if (!isUnicodeSpace(r.rune)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

std::string toLowerASCII(std::string_view s) {
  // Only bytes 'A' to 'Z' change. Bytes of 0x80 and above pass through untouched, so valid UTF-8
  // stays valid.
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Case mapping uses the C library's wide-character tables in a UTF-8 locale loaded once; when
// none is available only ASCII letters change.
namespace {
struct CaseTables {
  locale_t loc = nullptr;
  CaseTables() {
    // Names are tried in order and the first locale that loads is kept for the life of the
    // process. loc stays null when none loads.
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      loc = newlocale(LC_CTYPE_MASK, name, nullptr);
      if (loc) break;
    }
  }
};
const CaseTables& caseTables() {
  // A function-local static is built once, on first use, and its start is thread-safe in C++11 and
  // later.
  static const CaseTables tables;
  return tables;
}
}  // namespace

std::string toLowerUnicode(std::string_view s) {
  locale_t loc = caseTables().loc;
  return mapRunes(s, [loc](char32_t r) -> char32_t {
    // ASCII letters are mapped here without the locale, so they change even when loc is null. 'A'
    // (0x41) + 32 gives 'a' (0x61).
    if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
    if (!loc) return r;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), loc));
  });
}

std::string toUpperUnicode(std::string_view s) {
  locale_t loc = caseTables().loc;
  return mapRunes(s, [loc](char32_t r) -> char32_t {
    if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
    if (!loc) return r;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(r), loc));
  });
}

size_t codePointCount(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    // decodeRune always returns a size of at least 1, so the loop advances. "a\xFF" counts 2, and
    // an empty string counts 0.
    i += decodeRune(s.substr(i)).size;
    ++count;
  }
  return count;
}

DecodedRune decodeRune(std::string_view s) {
  constexpr DecodedRune kInvalid{0xFFFD, 1};
  if (s.empty()) return kInvalid;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  auto bits = [&](size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F);
  };
  // Lead bytes 0xC0 and 0xC1 are left out because they could only encode code points below 0x80.
  // An invalid result consumes a single byte, so each following continuation byte is judged, and
  // counted, on its own.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return kInvalid;
    return {(static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return kInvalid;
    char32_t r = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
    // Rejects overlong three-byte forms and surrogates. E0 80 80 gives r = 0, which is below
    // 0x800, so it is invalid.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return kInvalid;
    return {r, 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return kInvalid;
    char32_t r =
        (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    // F0 80 80 80 is overlong. F4 90 80 80 gives 0x110000, which is above the Unicode maximum.
    if (r < 0x10000 || r > 0x10FFFF) return kInvalid;
    return {r, 4};
  }
  return kInvalid;
}

void appendUTF8(std::string& out, char32_t r) {
  // Surrogates and values beyond U+10FFFF become U+FFFD, so the output is always valid UTF-8. For
  // example, 0xE9 becomes C3 A9: 0xC0|(0xE9>>6) and 0x80|(0xE9&0x3F).
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool isValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune r = decodeRune(s.substr(i));
    // A correctly encoded U+FFFD has size 3, so it is accepted.
    if (r.rune == 0xFFFD && r.size == 1) return false;
    i += r.size;
  }
  return true;
}

std::string sanitizeUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    DecodedRune r = decodeRune(s.substr(i));
    // Each invalid byte grows to three bytes (the encoded U+FFFD), so the output can be up to
    // three times the input. Valid sequences are copied as their original bytes.
    if (r.rune == 0xFFFD && r.size == 1) {
      appendUTF8(out, 0xFFFD);
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

}  // namespace vdx

// A single-pass JSON syntax scanner that reports where one top-level member's value lies.
#include "base/json_member_span.h"

#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"

namespace vdx {
namespace {

// Only the four JSON white-space characters are skipped; anything else, such as a form feed or a
// Unicode space, is a syntax error.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks the text once; every method leaves `pos_` just past what it consumed. Containers are
// tracked on an explicit stack so that deep nesting costs heap, not call stack.
class Scanner {
 public:
  // Only a view is kept. The text must outlive the Scanner and any span it returns, because spans
  // point into it.
  explicit Scanner(std::string_view text) : s_(text) {}

  // The top-level object is walked by hand so that each member's key can be decoded and compared,
  // while each member's value is passed over with skipValue. The result is empty when the key is
  // absent, and an error for any syntax fault anywhere in the text.
  Result<std::optional<std::string_view>> findMember(std::string_view key) {
    skipSpace();
    if (pos_ >= s_.size()) return fail("unexpected end of JSON input");
    // A non-object is still scanned in full, so malformed text reports its syntax error and only
    // well-formed text gets "not an object".
    if (s_[pos_] != '{') {
      if (auto st = skipValue(); !st) return std::unexpected(st.error());
      skipSpace();
      if (pos_ != s_.size()) return syntaxError("after top-level value");
      return fail("JSON value is not an object");
    }
    ++pos_;
    std::optional<std::string_view> found;
    skipSpace();
    // An empty object leaves `found` unset, so the result is an empty optional rather than an
    // error.
    if (peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        skipSpace();
        std::string name;
        if (auto st = scanString(&name); !st) return std::unexpected(st.error());
        skipSpace();
        if (peek() != ':') return syntaxError("after object key");
        ++pos_;
        skipSpace();
        size_t start = pos_;
        if (auto st = skipValue(); !st) return std::unexpected(st.error());
        // A later duplicate of the key overwrites the earlier span, matching the reader's rule
        // that a repeated key keeps its last value. The decoded name is passed through
        // sanitizeUTF8 before it is compared.
        if (sanitizeUTF8(name) == key) found = s_.substr(start, pos_ - start);
        skipSpace();
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() == '}') {
          ++pos_;
          break;
        }
        // For example, two pairs with no comma between them, or a trailing comma followed by "}",
        // end up here or in scanString.
        return syntaxError("after object key:value pair");
      }
    }
    skipSpace();
    // Text after the closing brace, other than white space, makes the whole text invalid even when
    // the key was found.
    if (pos_ != s_.size()) return syntaxError("after top-level value");
    return found;
  }

 private:
  // At the end of input peek returns '\0', which matches no expected character, so callers fall
  // into syntaxError, and that reports the end of input.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool atEnd() const { return pos_ >= s_.size(); }

  void skipSpace() {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
  }

  std::unexpected<Error> syntaxError(std::string_view where) const {
    if (atEnd()) return fail("unexpected end of JSON input");
    // The offset is a byte index into the text, pointing at the offending character.
    return fail("invalid character at offset " + std::to_string(pos_) + " " + std::string(where));
  }

  // One value of any kind, nested containers included. The top-level object already counts
  // as one level, so the deepest value inside it may sit kMaxJSONDepth - 1 levels down.
  Status skipValue() {
    std::vector<char> open;  // '{' or '[' for each container not yet closed
    for (;;) {
      skipSpace();
      char c = peek();
      if (c == '{' || c == '[') {
        // Counting the top-level object and the new container, the new depth is open.size() + 2.
        // With the limit of 512, a container opened while 510 are pending is allowed, and one
        // opened while 511 are pending is refused. The check runs before looking for the close, so
        // even an empty container past the limit fails.
        if (open.size() + 2 > static_cast<size_t>(kMaxJSONDepth)) {
          return fail("JSON nesting is too deep");
        }
        ++pos_;
        skipSpace();
        char close = c == '{' ? '}' : ']';
        // An empty container is a complete value, so control falls through to the closing loop
        // below without pushing anything.
        if (peek() == close) {
          ++pos_;
        } else {
          open.push_back(c);
          if (c == '{') {
            // Inside an object the key and colon are consumed here, so the next pass of the outer
            // loop reads that member's value.
            if (auto st = scanMemberKey(); !st) return st;
          }
          continue;
        }
      } else if (c == '"') {
        if (auto st = scanString(nullptr); !st) return st;
      } else if (c == '-' || isDigit(c)) {
        if (auto st = scanNumber(); !st) return st;
      } else if (c == 't') {
        if (auto st = scanWord("true"); !st) return st;
      } else if (c == 'f') {
        if (auto st = scanWord("false"); !st) return st;
      } else if (c == 'n') {
        if (auto st = scanWord("null"); !st) return st;
      } else {
        return syntaxError("looking for beginning of value");
      }
      // A value ended: close every container that ends here, or move to its next element.
      for (;;) {
        // Once nothing is open, the value that just ended was the whole value being skipped, and
        // pos_ sits just past it.
        if (open.empty()) return {};
        skipSpace();
        char close = open.back() == '{' ? '}' : ']';
        if (peek() == close) {
          ++pos_;
          open.pop_back();
          continue;
        }
        // After an element, only the container's own closing character or a comma is valid. A "]"
        // closing an object, or the reverse, fails here.
        if (peek() != ',') return syntaxError("after container element");
        ++pos_;
        if (open.back() == '{') {
          if (auto st = scanMemberKey(); !st) return st;
        }
        break;
      }
    }
  }

  // `"key" :` inside a nested object; the key's text is not needed.
  Status scanMemberKey() {
    skipSpace();
    if (auto st = scanString(nullptr); !st) return st;
    skipSpace();
    if (peek() != ':') return syntaxError("after object key");
    ++pos_;
    return {};
  }

  Status scanWord(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return syntaxError("in literal");
    pos_ += word.size();
    return {};
  }

  Status scanNumber() {
    if (peek() == '-') ++pos_;
    // A leading zero takes no more digits, so in "01" the "1" is left over and rejected by the
    // caller as an invalid character.
    if (peek() == '0') {
      ++pos_;
    } else if (isDigit(peek())) {
      while (isDigit(peek())) ++pos_;
    } else {
      return syntaxError("in numeric literal");
    }
    if (peek() == '.') {
      ++pos_;
      // "1." and "1.e5" are refused because at least one digit must follow the point.
      if (!isDigit(peek())) return syntaxError("after decimal point in numeric literal");
      while (isDigit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      // The exponent needs a digit after its optional sign, so "1e" and "1e+" fail.
      if (!isDigit(peek())) return syntaxError("in exponent of numeric literal");
      while (isDigit(peek())) ++pos_;
    }
    return {};
  }

  // A string starting at `pos_`; when `decoded` is given, its text with escapes resolved
  // (a lone surrogate escape becomes U+FFFD, as the reader does).
  Status scanString(std::string* decoded) {
    if (peek() != '"') return syntaxError("looking for beginning of string");
    ++pos_;
    for (;;) {
      if (atEnd()) return syntaxError("in string literal");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return {};
      }
      // Raw control characters must be escaped in JSON, so a literal tab or newline inside a
      // string is an error.
      if (static_cast<unsigned char>(c) < 0x20) return syntaxError("in string literal");
      if (c != '\\') {
        // Unescaped bytes are copied as they are, so invalid UTF-8 in a key is left here for
        // sanitizeUTF8 to deal with.
        if (decoded) decoded->push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      char e = peek();
      char plain = '\0';
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u':
          break;
        default:
          return syntaxError("in string escape code");
      }
      ++pos_;
      if (e != 'u') {
        if (decoded) decoded->push_back(plain);
        continue;
      }
      auto unit = readHex4();
      if (!unit) return syntaxError("in \\u hexadecimal character escape");
      char32_t rune = *unit;
      if (rune >= 0xD800 && rune < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
        size_t save = pos_;
        pos_ += 2;
        auto low = readHex4();
        if (!low) return syntaxError("in \\u hexadecimal character escape");
        if (*low >= 0xDC00 && *low < 0xE000) {
          rune = 0x10000 + ((rune - 0xD800) << 10) + (*low - 0xDC00);
        } else {
          // If the second escape is not a low surrogate, it is rewound and decoded on the next
          // pass, and the unpaired high surrogate becomes U+FFFD below.
          pos_ = save;  // the second escape stands on its own
        }
      }
      // Any surrogate still unpaired, high or low, becomes U+FFFD, as the reader does.
      if (rune >= 0xD800 && rune < 0xE000) rune = 0xFFFD;
      if (decoded) appendUTF8(*decoded, rune);
    }
  }

  std::optional<char32_t> readHex4() {
    // pos_ never passes the end here, so the subtraction cannot wrap; fewer than four characters
    // left is an error.
    if (s_.size() - pos_ < 4) return std::nullopt;
    char32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hexValue(s_[pos_ + k]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<char32_t>(h);
    }
    pos_ += 4;
    return v;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

Result<std::optional<std::string_view>> jsonMemberSpan(std::string_view text,
                                                       std::string_view key) {
  // The span returned points into `text` and excludes the white space around the value.
  return Scanner(text).findMember(key);
}

}  // namespace vdx

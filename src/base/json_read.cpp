// The JSON reader: one value per text, repeated keys keep the last value, invalid UTF-8 and lone
// surrogates in strings become U+FFFD, and integer literals that fit 64 bits stay exact.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/json.h"
#include "base/text.h"

namespace vdx {
namespace {

// Recursive-descent parser over one view: pos_ is the single cursor, each parse method starts with
// pos_ on the value's first character and leaves it just past the value, and any failure returns
// false up the whole call chain. Only parseDocument is meant to be called, and only once per
// Reader, since pos_ and error_ are never reset.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // White space may stand on both sides of the value, but anything after it fails, so "1 2" or "{}
  // x" is an error; fail(error_) reports the first message that bad recorded.
  Result<Json> parseDocument() {
    skipSpace();
    Json value;
    if (!parseValue(value, 0)) return fail(error_);
    skipSpace();
    if (pos_ != s_.size()) return fail("invalid character after top-level value");
    return value;
  }

 private:
  // Keeps only the first message, which is the innermost cause, and always returns false so
  // callers can write return bad(...).
  bool bad(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  void skipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool consumeLiteral(std::string_view word) {
    // substr clamps at the end of input, so a cut-off "tru" compares shorter than "true" and
    // fails; parseValue has already stored the value, but the failure fails the whole parse.
    if (s_.substr(pos_, word.size()) != word) return bad("invalid literal");
    pos_ += word.size();
    return true;
  }

  // depth counts open containers: each object or array is entered with depth + 1 and checks it
  // against kMaxJSONDepth, so in "[[1]]" the arrays run at depths 1 and 2. Any unrecognised first
  // character goes to parseNumber, which reports it.
  bool parseValue(Json& out, int depth) {
    if (pos_ >= s_.size()) return bad("unexpected end of JSON input");
    switch (s_[pos_]) {
      case '{':
        return parseObject(out, depth + 1);
      case '[':
        return parseArray(out, depth + 1);
      case '"': {
        std::string str;
        if (!parseString(str)) return false;
        out = std::move(str);
        return true;
      }
      case 't':
        out = true;
        return consumeLiteral("true");
      case 'f':
        out = false;
        return consumeLiteral("false");
      case 'n':
        out = nullptr;
        return consumeLiteral("null");
      default:
        return parseNumber(out);
    }
  }

  // The empty object is handled before the loop. After a ',' the loop insists on a '"', so a
  // trailing comma as in {"a":1,} fails with "expected object key".
  bool parseObject(Json& out, int depth) {
    if (depth > kMaxJSONDepth) return bad("exceeded max depth");
    ++pos_;  // '{'
    out = Json::object();
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return bad("expected object key");
      std::string key;
      if (!parseString(key)) return false;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return bad("expected ':' after object key");
      ++pos_;
      skipSpace();
      Json value;
      if (!parseValue(value, depth)) return false;
      out[key] = std::move(value);  // a repeated key keeps its last value
      skipSpace();
      if (pos_ >= s_.size()) return bad("unexpected end of JSON input");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      return bad("expected ',' or '}' in object");
    }
  }

  // A trailing comma as in [1,] sends ']' to parseValue, whose default branch reports "invalid
  // character looking for beginning of value".
  bool parseArray(Json& out, int depth) {
    if (depth > kMaxJSONDepth) return bad("exceeded max depth");
    ++pos_;  // '['
    out = Json::array();
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skipSpace();
      Json value;
      if (!parseValue(value, depth)) return false;
      out.push_back(std::move(value));
      skipSpace();
      if (pos_ >= s_.size()) return bad("unexpected end of JSON input");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return bad("expected ',' or ']' in array");
    }
  }

  // Case-insensitive hex digit value, -1 for any other character.
  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits at pos_; -1 when they are not there.
  int readHex4() {
    // Checks that four characters remain before indexing; pos_ moves only on success.
    if (pos_ + 4 > s_.size()) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hexValue(s_[pos_ + static_cast<size_t>(i)]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    pos_ += 4;
    return v;
  }

  // Called with pos_ on the opening quote; appends the decoded text to out as UTF-8 and leaves
  // pos_ past the closing quote.
  bool parseString(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (pos_ >= s_.size()) return bad("unexpected end of JSON input in string");
      auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // A raw byte below 0x20, such as a literal tab or newline, must be escaped in JSON and fails
      // here.
      if (c < 0x20) return bad("invalid control character in string");
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return bad("unexpected end of JSON input in string");
        char e = s_[pos_++];
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            int cp = readHex4();
            if (cp < 0) return bad("invalid \\u escape in string");
            char32_t rune = static_cast<char32_t>(cp);
            if (cp >= 0xD800 && cp < 0xDC00) {
              // A high surrogate needs a low one right after it; otherwise it is U+FFFD and the
              // following escape stands on its own.
              size_t save = pos_;
              int low = -1;
              if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                pos_ += 2;
                low = readHex4();
              }
              if (low >= 0xDC00 && low < 0xE000) {
                rune = 0x10000 + ((static_cast<char32_t>(cp) - 0xD800) << 10) +
                       (static_cast<char32_t>(low) - 0xDC00);
              } else {
                pos_ = save;
                rune = 0xFFFD;
              }
            } else if (cp >= 0xDC00 && cp < 0xE000) {
              // A low surrogate with no high one before it is also replaced.
              rune = 0xFFFD;
            }
            appendUTF8(out, rune);
            break;
          }
          default:
            return bad("invalid escape in string");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      // A U+FFFD result of size 1 is taken as an invalid byte and replaced one byte at a time; any
      // other rune, including a literal three-byte U+FFFD, is copied byte for byte.
      DecodedRune r = decodeRune(s_.substr(pos_));
      if (r.rune == 0xFFFD && r.size == 1) {
        appendUTF8(out, 0xFFFD);
      } else {
        out.append(s_.substr(pos_, r.size));
      }
      pos_ += r.size;
    }
  }

  // Follows the JSON grammar: no leading '+' or '.', and fraction and exponent each need a digit.
  bool parseNumber(Json& out) {
    size_t start = pos_;
    auto digitAt = [&](size_t i) { return i < s_.size() && s_[i] >= '0' && s_[i] <= '9'; };
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (!digitAt(pos_)) return bad("invalid character looking for beginning of value");
    // A leading zero ends the integer part, so "01" reads "0" and the caller then fails on the
    // "1".
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digitAt(pos_)) ++pos_;
    }
    // Any fraction or exponent makes the value a double, so "1.0" and "1e2" are never stored as
    // integers.
    bool integer = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (!digitAt(pos_)) return bad("invalid number");
      while (digitAt(pos_)) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digitAt(pos_)) return bad("invalid number");
      while (digitAt(pos_)) ++pos_;
    }
    std::string_view text = s_.substr(start, pos_ - start);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // Negatives must fit int64 and others uint64: 18446744073709551615 stays an exact uint64,
    // while 18446744073709551616 or -9223372036854775809 fails from_chars and falls through to the
    // double path.
    if (integer) {
      if (text.front() == '-') {
        std::int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        // "-0" is negative zero as a double; an integer would drop the sign and write "0".
        if (r.ec == std::errc() && r.ptr == last && v != 0) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    // from_chars reports both overflow and underflow as out of range; strtod rereads the text to
    // tell them apart, giving an infinity for 1e400 (rejected just below) and 0 or a subnormal for
    // 1e-400.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero (or a subnormal); only overflow is an error.
      d = std::strtod(std::string(text).c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != last) {
      return bad("invalid number");
    }
    if (!std::isfinite(d)) return bad("number " + std::string(text) + " out of range");
    out = d;
    return true;
  }

  // Points into the caller's text, which must outlive the Reader.
  std::string_view s_;
  size_t pos_ = 0;
  // First failure message; empty while parsing succeeds.
  std::string error_;
};

}  // namespace

// Any std::exception raised while building the Json, such as a failed allocation, becomes an error
// prefixed "json: " instead of escaping.
Result<Json> parseJSON(std::string_view text) {
  try {
    return Reader(text).parseDocument();
  } catch (const std::exception& e) {
    return fail(std::string("json: ") + e.what());
  }
}

}  // namespace vdx

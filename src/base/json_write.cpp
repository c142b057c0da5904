// The JSON writer every output of the connector goes through.
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/json.h"
#include "base/process.h"
#include "base/text.h"

namespace vdx {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscapedString(std::string& out, std::string_view s, bool htmlSafe) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || (htmlSafe && (c == '<' || c == '>' || c == '&'))) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    DecodedRune r = decodeRune(s.substr(i));
    // Same rule as the reader: U+FFFD of size 1 marks one invalid byte, while a real three-byte
    // U+FFFD is copied raw.
    if (r.rune == 0xFFFD && r.size == 1) {
      out += "\\ufffd";
    } else if (r.rune == 0x2028) {
      out += "\\u2028";
    } else if (r.rune == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  out.push_back('"');
}

// Shortest text that reads back to the same double: plain digits from 1e-6 up to 1e21,
// exponent form (1e-7, 1.5e+21) outside that range. Plain form spells the shortest digits out
// with zeros (2^64 as 18446744073709552000), never the double's exact longer value.
bool appendDouble(std::string& out, double d) {
  // Infinity and NaN have no JSON form; false makes the whole encode return nothing.
  if (!std::isfinite(d)) return false;
  char buf[64];
  // Scientific format without a precision gives the shortest digits that round-trip.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  // text is [-]D[.DDD]e(+|-)XX: the shortest significant digits and a decimal exponent.
  const size_t e = text.find('e');
  int exp10 = 0;
  // from_chars for integers rejects a leading '+', so it is skipped: in "1.5e+21" e is 3 and exp10
  // becomes 21.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exp10);
  const double a = std::fabs(d);
  // Zero always takes the plain branch; -0.0 keeps its sign there and is written "-0".
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    // to_chars writes at least two exponent digits ("1e-07"); one is enough.
    out += text.substr(0, e);
    out += exp10 < 0 ? "e-" : "e+";
    out += std::to_string(exp10 < 0 ? -exp10 : exp10);
    return true;
  }
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  // The digits without the point: "1.2345" gives "12345", count 5.
  std::string digits(mantissa.substr(0, 1));
  if (mantissa.size() > 2) digits += mantissa.substr(2);
  const int count = static_cast<int>(digits.size());
  if (a == 0) {
    out.push_back('0');
  } else if (exp10 >= count - 1) {  // a whole number: the digits, then zeros
    out += digits;
    out.append(static_cast<size_t>(exp10 - (count - 1)), '0');
  } else if (exp10 >= 0) {  // the point falls inside the digits
    // Example: 123.45 is "1.2345e+02": whole is 3, giving "123" "." "45".
    const auto whole = static_cast<size_t>(exp10) + 1;
    out.append(digits, 0, whole);
    out.push_back('.');
    out.append(digits, whole);
  } else {  // below 1: "0." and zeros first
    // Example: 0.00125 is "1.25e-03": "0.", then 3 - 1 = 2 zeros, then "125".
    out += "0.";
    out.append(static_cast<size_t>(-exp10 - 1), '0');
    out += digits;
  }
  return true;
}

// Recursive writer for both Json and OrderedJson; depth only sets indentation. A false return
// leaves out_ half written, and encode then drops it.
template <class J>
class Writer {
 public:
  explicit Writer(JsonStyle style) : style_(style) {}

  bool write(const J& v, int depth) {
    switch (v.type()) {
      case nlohmann::json::value_t::null:
      // A discarded value is written as null.
      case nlohmann::json::value_t::discarded:
        out_ += "null";
        return true;
      case nlohmann::json::value_t::boolean:
        out_ += v.template get<bool>() ? "true" : "false";
        return true;
      case nlohmann::json::value_t::number_integer:
        out_ += std::to_string(v.template get<std::int64_t>());
        return true;
      case nlohmann::json::value_t::number_unsigned:
        out_ += std::to_string(v.template get<std::uint64_t>());
        return true;
      case nlohmann::json::value_t::number_float:
        return appendDouble(out_, v.template get<double>());
      case nlohmann::json::value_t::string:
        appendEscapedString(out_, v.template get_ref<const std::string&>(), style_.htmlSafe);
        return true;
      case nlohmann::json::value_t::binary:
        return false;
      case nlohmann::json::value_t::array: {
        if (v.empty()) {
          out_ += "[]";
          return true;
        }
        out_.push_back('[');
        bool first = true;
        // With indent each item sits on its own line, 2 spaces per level, and the closing bracket
        // returns to depth; without it no white space is written at all, as in {"a":[1,2]}.
        for (const auto& item : v) {
          if (!first) out_.push_back(',');
          first = false;
          newline(depth + 1);
          if (!write(item, depth + 1)) return false;
        }
        newline(depth);
        out_.push_back(']');
        return true;
      }
      case nlohmann::json::value_t::object: {
        if (v.empty()) {
          out_ += "{}";
          return true;
        }
        out_.push_back('{');
        bool first = true;
        // Members go out in the container's own iteration order.
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out_.push_back(',');
          first = false;
          newline(depth + 1);
          appendEscapedString(out_, it.key(), style_.htmlSafe);
          out_ += style_.indent ? ": " : ":";
          if (!write(it.value(), depth + 1)) return false;
        }
        newline(depth);
        out_.push_back('}');
        return true;
      }
    }
    // Reached only for a type value the switch does not list.
    return false;
  }

  // Moves the buffer out, so call it once, after a successful write.
  std::string take() { return std::move(out_); }

 private:
  void newline(int depth) {
    if (!style_.indent) return;
    out_.push_back('\n');
    out_.append(static_cast<size_t>(depth) * 2, ' ');
  }

  JsonStyle style_;
  std::string out_;
};

template <class J>
std::optional<std::string> encode(const J& value, JsonStyle style) {
  Writer<J> w(style);
  if (!w.write(value, 0)) return std::nullopt;
  return w.take();
}

// Never HTML-escapes; one newline ends each document, and writeAll handles short writes.
template <class J>
Status writeToStdout(const J& value, bool indent) {
  auto text = encode(value, JsonStyle{.indent = indent, .htmlSafe = false});
  if (!text) return fail("json: unsupported value");
  text->push_back('\n');
  return writeAll(STDOUT_FILENO, *text);
}

template <class J>
std::optional<std::string> documentText(const J& value) {
  // Indented, HTML-safe and newline-terminated.
  auto text = encode(value, JsonStyle{.indent = true, .htmlSafe = true});
  if (text) text->push_back('\n');
  return text;
}

}  // namespace

std::optional<std::string> encodeJSON(const Json& value, JsonStyle style) {
  return encode(value, style);
}
std::optional<std::string> encodeJSON(const OrderedJson& value, JsonStyle style) {
  return encode(value, style);
}

std::string jsonString(const Json& value) {
  // Compact and HTML-safe; an unsupported value yields empty text rather than an error.
  return encode(value, JsonStyle{.indent = false, .htmlSafe = true}).value_or(std::string());
}

Status writeJSON(const Json& value, bool indent) { return writeToStdout(value, indent); }
Status writeJSON(const OrderedJson& value, bool indent) { return writeToStdout(value, indent); }

std::optional<std::string> jsonDocumentText(const Json& value) { return documentText(value); }
std::optional<std::string> jsonDocumentText(const OrderedJson& value) {
  return documentText(value);
}

// Null or missing gives empty text, a string its raw contents without quotes, a boolean "true" or
// "false"; numbers, arrays and objects are encoded with JsonStyle's defaults.
std::string stringValue(const Json* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "true" : "false";
  return encode(*value, JsonStyle{}).value_or(std::string());
}

std::string stringValue(const Json& value) { return stringValue(&value); }

// A non-object, a missing key and a null member all give empty text.
std::string memberString(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end()) return {};
  return stringValue(&*it);
}

}  // namespace vdx

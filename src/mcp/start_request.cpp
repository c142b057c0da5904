// Start-request normalisation: the checks run in a fixed order and the first failure wins.
#include "mcp/start_request.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/text.h"

namespace vdx::mcp {
namespace {

// The eight argument names a start request may carry; any other key is rejected as "unknown
// parameter" before any other check runs, and these are also exactly the members of the returned
// request.
constexpr std::array<std::string_view, 8> kStartKeys = {"asin",
                                                        "keywords",
                                                        "marketplace",
                                                        "check_all_variations",
                                                        "change_postcode",
                                                        "postcode",
                                                        "exclude_previously_viewed",
                                                        "check_sponsored_rankings"};

// One optional boolean argument and the value it takes when the caller leaves it out.
struct BooleanOption {
  std::string_view key;
  bool byDefault;
};
// Checked and added in this order, so with two bad options the error names the earlier one. When a
// key is omitted, check_all_variations and change_postcode become true and the other two become
// false.
constexpr std::array<BooleanOption, 4> kBooleanOptions = {{{"check_all_variations", true},
                                                           {"change_postcode", true},
                                                           {"exclude_previously_viewed", false},
                                                           {"check_sponsored_rankings", false}}};

// Every rejection in this file goes through here, so all of them carry the code "invalid_request".
std::unexpected<Error> invalid(std::string message) {
  return fail(Error::coded("invalid_request", std::move(message)));
}

// A linear search; the arrays it is used on hold eight and eleven entries.
template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Ten characters, each a digit or an upper-case letter A to Z.
bool isASIN(std::string_view s) {
  // Runs after trimming and upper-casing, so " b0abc12345 " is accepted as "B0ABC12345".
  return s.size() == 10 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
         });
}

// Only these five ASCII characters are collapsed; other Unicode white space inside a keyword stays
// as it is and is only removed at the ends by the trim.
bool isCollapsedSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Every run of space, tab, line feed, carriage return and form feed becomes one space; then
// Unicode white space is trimmed at both ends.
std::string cleanKeyword(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  // True while the last character written is the single space standing for the current run, so "a
  // \t\nb" becomes "a b".
  bool inRun = false;
  for (char c : raw) {
    if (isCollapsedSpace(c)) {
      if (!inRun) out.push_back(' ');
      inRun = true;
    } else {
      out.push_back(c);
      inRun = false;
    }
  }
  // A leading or trailing run leaves one space, which the trim removes: "  shoes\n" becomes "
  // shoes " and then "shoes".
  return std::string(trimUnicode(out));
}

Result<Json> normalizeKeywords(const Json* keywords) {
  constexpr const char* kNotStrings = "keywords must be an array of strings";
  // A missing "keywords" arrives here as nullptr and gets the same message as a non-array.
  if (keywords == nullptr || !keywords->is_array()) return invalid(kNotStrings);
  Json accepted = Json::array();
  std::set<std::string> seen;  // lower-cased accepted keywords
  for (const Json& item : *keywords) {
    // A single non-string item rejects the whole list, even after valid ones.
    if (!item.is_string()) return invalid(kNotStrings);
    std::string cleaned = cleanKeyword(item.get_ref<const std::string&>());
    // Items that clean down to nothing, such as "  \t", are dropped without an error.
    if (cleaned.empty()) continue;
    std::string folded = toLowerUnicode(cleaned);
    // Duplicates are found case-insensitively and the first spelling wins: "Shoes" then "shoes"
    // keeps only "Shoes". A duplicate is skipped before its length is checked.
    if (seen.contains(folded)) continue;
    // Counted in code points after cleaning, so a keyword with 120 multi-byte characters still
    // passes.
    if (codePointCount(cleaned) > kMaxKeywordChars) {
      return invalid("each keyword must be 120 characters or fewer");
    }
    seen.insert(std::move(folded));
    accepted.push_back(std::move(cleaned));
  }
  if (accepted.empty()) return invalid("keywords must contain at least one non-empty keyword");
  // The limit applies after blanks and duplicates are removed, so 300 items with 150 distinct
  // keywords pass.
  if (accepted.size() > kMaxKeywords) {
    return invalid("keywords cannot contain more than 200 unique entries");
  }
  return accepted;
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Result<Json> normalizeStartRequest(const Json& arguments) {
  // The unknown-key check runs only for an object; for anything else, this loop is skipped.
  if (arguments.is_object()) {
    for (const auto& [key, value] : arguments.items()) {
      // The first unknown key met in iteration order is the one named.
      if (!contains(kStartKeys, key)) return invalid("unknown parameter: " + key);
    }
  }

  std::string asin = toUpperUnicode(trimUnicode(memberString(arguments, "asin")));
  if (!isASIN(asin)) return invalid("asin must be a 10-character Amazon ASIN");

  // Keyword errors come after the key and asin checks, so a bad asin hides a bad keyword list.
  auto keywords = normalizeKeywords(member(arguments, "keywords"));
  if (!keywords) return std::unexpected(keywords.error());

  std::string marketplace = toLowerUnicode(trimUnicode(memberString(arguments, "marketplace")));
  // A blank marketplace becomes "com"; the value is lower-cased first, so "CO.UK" matches "co.uk".
  if (marketplace.empty()) marketplace = "com";
  if (!contains(kMarketplaces, marketplace)) return invalid("marketplace is not supported");

  // The postcode is trimmed but keeps its case; an empty postcode is allowed and stored as "".
  std::string postcode(trimUnicode(memberString(arguments, "postcode")));
  if (codePointCount(postcode) > kMaxPostcodeChars) {
    return invalid("postcode must be 24 characters or fewer");
  }

  Json request = {{"asin", std::move(asin)},
                  {"keywords", std::move(*keywords)},
                  {"marketplace", std::move(marketplace)},
                  {"postcode", std::move(postcode)}};
  for (const auto& option : kBooleanOptions) {
    const Json* value = member(arguments, option.key);
    if (value == nullptr) {
      request[std::string(option.key)] = option.byDefault;
    } else if (value->is_boolean()) {
      request[std::string(option.key)] = value->get<bool>();
    } else {
      return invalid(std::string(option.key) + " must be a boolean");
    }
  }
  return request;
}

}  // namespace vdx::mcp

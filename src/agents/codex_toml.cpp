// The managed block and the line operations over config.toml.
#include "agents/codex_toml.h"

#include <re2/re2.h>

#include <vector>

#include "base/json.h"
#include "base/text.h"

namespace vdx::agents {
namespace {

// Byte-wise matching: the patterns are ASCII, and any byte of the file may stand where they
// allow "any character", valid UTF-8 or not.
RE2::Options latin1() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

// The header of the connector's table, key bare or quoted.
const RE2& serverHeaderPattern() {
  static const RE2 pattern(R"re(^\s*\[mcp_servers\.(?:velmora|"velmora")\]\s*$)re", latin1());
  return pattern;
}

// A command assignment; group 1 is the value as written (basic or literal string).
const RE2& commandLinePattern() {
  static const RE2 pattern(R"re(^\s*command\s*=\s*("(?:\\.|[^"\\])*"|'[^']*')(?:\s*(?:#.*)?)?$)re",
                           latin1());
  return pattern;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

void squeezeBlankLines(std::string& text) {
  while (text.find("\n\n\n") != std::string::npos) replaceAll(text, "\n\n\n", "\n\n");
}

void trimTrailingLineEnds(std::string& text) {
  size_t end = text.find_last_not_of("\r\n \t");
  text.erase(end == std::string::npos ? 0 : end + 1);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    size_t lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

bool isTableHeader(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() == '['; }

}  // namespace

std::string tomlQuote(std::string_view value) {
  return encodeJSON(Json(std::string(value)), JsonStyle{.indent = false, .htmlSafe = true})
      .value_or("\"\"");
}

std::string managedCodexBlock(std::string_view executable) {
  std::string block;
  block += kManagedStartMarker;
  block += "\n[mcp_servers.velmora]\n";
  block += "command = " + tomlQuote(executable) + "\n";
  block += "args = [\"serve\", \"--agent\", \"codex\"]\n";
  block += kManagedEndMarker;
  return block;
}

std::string removeManagedTOML(std::string_view text) {
  std::string out(text);
  const size_t firstStart = out.find(kManagedStartMarker);
  const size_t end = out.find(kManagedEndMarker);
  if (firstStart == std::string::npos || end == std::string::npos || end < firstStart) {
    replaceAll(out, kManagedEndMarker, "");
    return out;
  }
  // The cut starts at the start marker nearest the end marker. A start marker left earlier in
  // the file without its end (an end marker deleted by hand, or the start line of a second block
  // that the table cut left behind) would otherwise take the user's settings between it and our
  // block with it.
  const size_t start = out.rfind(kManagedStartMarker, end);
  out.erase(start, end + kManagedEndMarker.size() - start);
  squeezeBlankLines(out);
  trimTrailingLineEnds(out);
  out += '\n';
  return out;
}

std::string removeExistingCodexServer(std::string_view text) {
  std::string normalized(text);
  replaceAll(normalized, "\r\n", "\n");

  std::string out;
  bool first = true;
  bool skipping = false;
  for (std::string_view line : splitLines(normalized)) {
    if (RE2::PartialMatch(line, serverHeaderPattern())) {
      skipping = true;
      continue;
    }
    if (skipping && isTableHeader(trimUnicode(line))) skipping = false;
    if (skipping) continue;
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  squeezeBlankLines(out);
  return out;
}

std::string codexConfiguredCommand(std::string_view content) {
  bool inSection = false;
  for (std::string_view line : splitLines(content)) {
    std::string_view trimmed = trimUnicode(line);
    if (isTableHeader(trimmed)) {
      inSection = RE2::PartialMatch(trimmed, serverHeaderPattern());
      continue;
    }
    if (!inSection) continue;
    re2::StringPiece captured;
    if (!RE2::PartialMatch(line, commandLinePattern(), &captured)) continue;
    std::string_view value = captured;
    if (value.front() == '\'') return std::string(value.substr(1, value.size() - 2));
    auto decoded = parseJSON(value);
    if (decoded && decoded->is_string()) return decoded->get<std::string>();
  }
  return {};
}

}  // namespace vdx::agents

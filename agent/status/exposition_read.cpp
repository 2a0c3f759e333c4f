/*
 * Reads exposition text back into samples that can be looked up by name and labels. Parse cuts the
 * text into lines and hands each to ParseSampleLine, which moves one position forward through
 * name, label set and value. Comments and malformed lines yield no sample and are skipped without
 * an error.
 */
#include "agent/status/exposition_read.h"

#include <cstdlib>

namespace agent::status {
namespace {

bool NameChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  return alpha || (!first && c >= '0' && c <= '9');
}

// Reads `"..."` at `at`, undoing the three escapes the format has.
std::optional<std::string> QuotedValue(std::string_view line, size_t& at) {
  if (at >= line.size() || line[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < line.size(); ++at) {
    const char c = line[at];
    if (c == '"') {
      ++at;
      return out;
    }
    if (c == '\\' && at + 1 < line.size()) {
      const char e = line[++at];
      // An escaped n becomes a newline; for any other character only the backslash goes, which
      // covers the escaped quote and backslash.
      out += e == 'n' ? '\n' : e;
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

// Expects `at` on the opening brace and leaves it just past the closing one.
std::optional<Labels> LabelSet(std::string_view line, size_t& at) {
  Labels labels;
  ++at;  // '{'
  while (at < line.size() && line[at] != '}') {
    const size_t start = at;
    while (at < line.size() && NameChar(line[at], at == start)) ++at;
    if (at == start || at >= line.size() || line[at] != '=') return std::nullopt;
    const std::string name(line.substr(start, at - start));
    ++at;
    auto value = QuotedValue(line, at);
    if (!value) return std::nullopt;
    // A repeated label name keeps its last value.
    labels[name] = std::move(*value);
    // The comma is optional, so a trailing one before the brace is accepted.
    if (at < line.size() && line[at] == ',') ++at;
  }
  if (at >= line.size()) return std::nullopt;
  ++at;  // '}'
  return labels;
}

}  // namespace

std::optional<ExposedSample> ParseSampleLine(std::string_view line) {
  if (line.empty() || line.front() == '#') return std::nullopt;
  ExposedSample s;
  size_t at = 0;
  while (at < line.size() && NameChar(line[at], at == 0)) ++at;
  if (at == 0) return std::nullopt;
  s.name = std::string(line.substr(0, at));
  if (at < line.size() && line[at] == '{') {
    auto labels = LabelSet(line, at);
    if (!labels) return std::nullopt;
    s.labels = std::move(*labels);
  }
  if (at >= line.size() || line[at] != ' ') return std::nullopt;
  // Copied because strtod needs a terminated string, which a view into the text is not.
  const std::string rest(line.substr(at + 1));
  char* end = nullptr;
  s.value = std::strtod(rest.c_str(), &end);
  // Rejects a missing number and trailing junk such as "5x", but takes "5 1700" as 5 and ignores
  // what follows the blank.
  if (end == rest.c_str() || (*end != '\0' && *end != ' ')) return std::nullopt;
  return s;
}

Exposition Exposition::Parse(std::string_view text) {
  Exposition e;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    if (auto s = ParseSampleLine(line)) e.samples_.push_back(std::move(*s));
    // A last line without a newline has been parsed by now.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return e;
}

// Labels must match in full, not as a subset; of equal series the first in the text wins.
std::optional<double> Exposition::Value(std::string_view name, const Labels& labels) const {
  for (const auto& s : samples_) {
    if (s.name == name && s.labels == labels) return s.value;
  }
  return std::nullopt;
}

std::vector<ExposedSample> Exposition::Series(std::string_view name) const {
  std::vector<ExposedSample> out;
  for (const auto& s : samples_) {
    if (s.name == name) out.push_back(s);
  }
  return out;
}

bool Exposition::Has(std::string_view name) const {
  for (const auto& s : samples_) {
    if (s.name == name) return true;
  }
  return false;
}

}  // namespace agent::status

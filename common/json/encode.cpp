/*
 * Builds JSON text by appending to a string the caller owns, without making a document first.
 * Strings pass through AppendString, which copies well-formed UTF-8 and escapes what must not
 * appear raw; EncodeString and EncodeObject are built on it. EncodeObject escapes only the keys,
 * so its values must already be JSON, and EncodeStringMap encodes them before calling it.
 */
#include "common/json/encode.h"

#include <charconv>
#include <cmath>

#include "common/json/utf8.h"

namespace common::json {

bool AppendFloat(std::string* out, double v) {
  // Checked before anything is appended, so false leaves `out` as it was.
  if (!std::isfinite(v)) return false;
  const double a = std::fabs(v);
  // Zero is kept out of the small-magnitude test, or 0 would be written in exponent form.
  const auto fmt = (a != 0 && (a < 1e-6 || a >= 1e21)) ? std::chars_format::scientific : std::chars_format::fixed;
  // Fixed notation below 1e21 needs at most 22 digits before the point plus
  // 17 significant ones after six leading zeros.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, fmt);
  out->append(buf, res.ptr);
  return true;
}

std::optional<std::string> EncodeFloat(double v) {
  std::string out;
  if (!AppendFloat(&out, v)) return std::nullopt;
  return out;
}

void AppendString(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          *out += "\\\"";
          break;
        case '\\':
          *out += "\\\\";
          break;
        case '\n':
          *out += "\\n";
          break;
        case '\r':
          *out += "\\r";
          break;
        case '\t':
          *out += "\\t";
          break;
        case '\b':
          *out += "\\b";
          break;
        case '\f':
          *out += "\\f";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            *out += "\\u00";
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 0xF]);
          } else {
            out->push_back(static_cast<char>(c));
          }
      }
      s.remove_prefix(1);
      continue;
    }
    const std::size_t n = ValidUtf8Prefix(s);
    if (n == 0) {
      *out += "\\ufffd";
      s.remove_prefix(1);
      continue;
    }
    const std::string_view seq = s.substr(0, n);
    if (seq == "\xE2\x80\xA8") {
      *out += "\\u2028";
    } else if (seq == "\xE2\x80\xA9") {
      *out += "\\u2029";
    } else {
      out->append(seq);
    }
    s.remove_prefix(n);
  }
  out->push_back('"');
}

std::string EncodeString(std::string_view s) {
  std::string out;
  AppendString(&out, s);
  return out;
}

std::string EncodeObject(const std::map<std::string, std::string>& members) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out.push_back(',');
    first = false;
    AppendString(&out, key);
    out.push_back(':');
    out += value;
  }
  out.push_back('}');
  return out;
}

std::string EncodeStringMap(const std::map<std::string, std::string>& members) {
  std::map<std::string, std::string> encoded;
  // Keys stay raw here because EncodeObject escapes them; encoding them twice would put quotes
  // inside the names.
  for (const auto& [key, value] : members) encoded.emplace(key, EncodeString(value));
  return EncodeObject(encoded);
}

}  // namespace common::json

/*
 * Accepts a text as a number only when all of it is one, and otherwise returns an error that
 * quotes the whole text.
 */
#include "agent/toolkits/sys/num_parse.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "agent/toolkits/sys/text_fields.h"

namespace agent::toolkits::sys {
namespace {

std::string ParseError(std::string_view func, std::string_view text, std::errc ec) {
  std::string out(func);
  out += ": parsing \"";
  out += text;
  out += ec == std::errc::result_out_of_range ? "\": value out of range" : "\": invalid syntax";
  return out;
}

}  // namespace

common::Result<uint64_t> ParseUint64(std::string_view text) {
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no blanks and takes no sign for an unsigned type, so " 5", "+5" and "-5" all
  // fail.
  auto [p, ec] = std::from_chars(text.data(), end, v, 10);
  // For "12kB" the parse stops at the k with 12 read, which is turned into a syntax error.
  if (ec == std::errc() && p != end) ec = std::errc::invalid_argument;
  if (text.empty()) ec = std::errc::invalid_argument;
  if (ec != std::errc()) return common::Status::Error(ParseError("strconv.ParseUint", text, ec));
  return v;
}

common::Result<double> ParseDouble(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // from_chars knows a minus but no plus, so the sign is taken off here and applied again at the
  // return.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  double v = 0;
  const char* end = body.data() + body.size();
  auto [p, ec] = std::from_chars(body.data(), end, v);
  // A second sign ("+-1") would be taken by from_chars; reject it.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) ec = std::errc::invalid_argument;
  if (ec == std::errc() && p != end) ec = std::errc::invalid_argument;
  if (body.empty()) ec = std::errc::invalid_argument;
  if (ec != std::errc()) return common::Status::Error(ParseError("strconv.ParseFloat", text, ec));
  return negative ? -v : v;
}

// For " a b" and pos 0 this returns "a" and leaves pos at 2, ready for the next call.
std::string_view NextField(std::string_view text, std::size_t& pos) {
  const std::size_t n = text.size();
  while (pos < n && IsFieldSpace(text[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < n && !IsFieldSpace(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

}  // namespace agent::toolkits::sys

/*
 * Copies text into a bounded string, replacing control characters with visible escapes, and
 * reports how many input bytes fitted. The limit counts escaped bytes while shown counts input
 * bytes; LogExcerpt compares shown with the input size to detect a cut.
 */
#include "common/base/log_excerpt.h"

namespace common {
namespace {

// The escaped form of one byte; empty when the byte stands for itself.
std::string_view Escape(unsigned char c, char (&buf)[4]) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  // Bytes from 0x80 up stand for themselves, which keeps UTF-8 text intact.
  if (c >= 0x20 && c != 0x7f) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  buf[0] = '\\';
  buf[1] = 'x';
  buf[2] = kHex[c >> 4];
  buf[3] = kHex[c & 0xf];
  // The view points into the caller's buf, so it is valid only as long as that array.
  return {buf, 4};
}

bool IsContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

}  // namespace

LogCut EscapeForLog(std::string_view text, std::size_t limit) {
  LogCut out;
  out.text.reserve(text.size() < limit ? text.size() : limit);
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char buf[4];
    const std::string_view esc = Escape(c, buf);
    const std::size_t need = esc.empty() ? 1 : esc.size();
    // An escape is never split: with limit 5 and four bytes written, a newline needs two and ends
    // the loop.
    if (out.text.size() + need > limit) break;
    if (esc.empty()) {
      out.text.push_back(static_cast<char>(c));
    } else {
      out.text.append(esc);
    }
  }
  // A cut inside a multi-byte character leaves out its leading bytes too.
  if (i < text.size() && IsContinuation(static_cast<unsigned char>(text[i]))) {
    std::size_t lead = i;
    while (lead > 0 && i - lead < 3 && IsContinuation(static_cast<unsigned char>(text[lead - 1]))) --lead;
    if (lead > 0 && static_cast<unsigned char>(text[lead - 1]) >= 0xc0) {
      // These bytes were copied unescaped, so input and output counts agree. For a three-byte
      // character at 10 to 12 cut at i = 12, lead is 11, two bytes go and i becomes 10.
      out.text.resize(out.text.size() - (i - lead + 1));
      i = lead - 1;
    }
  }
  out.shown = i;
  return out;
}

std::string LogExcerpt(std::string_view text, std::size_t limit) {
  LogCut cut = EscapeForLog(text, limit);
  if (cut.shown == text.size()) return std::move(cut.text);
  // The note comes on top of limit, so the result can be longer than limit.
  cut.text += "... (" + std::to_string(text.size()) + " bytes, first " + std::to_string(cut.shown) + " shown)";
  return std::move(cut.text);
}

}  // namespace common

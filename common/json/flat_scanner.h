// Single-pass reading of flat JSON objects (members whose values are strings,
// numbers, booleans or null) without building a document. Every reader answers
// false on what it does not take: a fault, a nested value, a member name with
// an escape or a byte beyond ASCII, bytes that are not UTF-8, a number beyond
// its type's range. The caller then hands the text to the general reader
// (common/json/decode.h), so both always give the same answers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace common::json {

namespace detail {
// Bytes a string or a member name holds as they are: printable ASCII but the
// quote and the backslash.
inline constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();
}  // namespace detail

// The readers a value takes on every member are inline, so that the cursor
// stays in a register through the caller's loop.
class FlatScanner {
 public:
  explicit FlatScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // Steps over `c` when it is next.
  bool Take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool TakeWord(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }
  bool TakeNull() { return TakeWord("null"); }
  // True when nothing but white space is left.
  bool AtEnd() {
    SkipSpace();
    return p_ == end_;
  }

  // Reads the object after the white space at the cursor, calling
  // `on_member(name, *this)` with the cursor on each member's value, in text
  // order; `on_member` reads the value with one of the readers below and
  // returns what it returned. The name is printable ASCII without escapes.
  template <typename OnMember>
  bool ReadObject(OnMember&& on_member);

  // The string at the cursor, escapes decoded, replacing `out`.
  bool ReadString(std::string* out) {
    if (!Take('"')) return false;
    const char* start = p_;
    SkipPlainAscii();
    if (p_ == end_ || *p_ != '"') return ReadStringRest(start, out);
    out->assign(start, p_);
    ++p_;
    return true;
  }
  // A number. An integer literal reads as a 64-bit integer first, so "-0" is
  // 0 as the general reader has it.
  bool ReadDouble(double* out);
  // A number without fraction or exponent that fits 64 bits.
  bool ReadInt64(int64_t* out);
  // Any value but an object or a list, read to check it and dropped.
  bool SkipScalar();

 private:
  void SkipPlainAscii() {
    while (p_ != end_ && detail::kPlainAscii[static_cast<unsigned char>(*p_)]) ++p_;
  }
  bool ReadName(std::string_view* name) {
    if (!Take('"')) return false;
    const char* start = p_;
    SkipPlainAscii();
    if (p_ == end_ || *p_ != '"') return false;
    *name = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }
  // The string from `start` on, when it holds more than plain ASCII.
  bool ReadStringRest(const char* start, std::string* out);
  bool ReadEscape(std::string* out);
  bool ReadHex4(uint32_t* out);
  bool ScanNumber(std::string_view* text, bool* integral);

  const char* p_;
  const char* const end_;
};

template <typename OnMember>
bool FlatScanner::ReadObject(OnMember&& on_member) {
  SkipSpace();
  if (!Take('{')) return false;
  SkipSpace();
  if (Take('}')) return true;
  for (;;) {
    std::string_view name;
    if (!ReadName(&name)) return false;
    SkipSpace();
    if (!Take(':')) return false;
    SkipSpace();
    if (!on_member(name, *this)) return false;
    SkipSpace();
    if (Take('}')) return true;
    if (!Take(',')) return false;
    SkipSpace();
  }
}

}  // namespace common::json

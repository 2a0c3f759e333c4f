/*
 * Reads the strings that need more than a plain copy, the numbers, and the values that are only
 * skipped. All readers move the one cursor p_ towards end_, and after a false answer it may stand
 * inside a value, so the scan cannot be resumed from there. ReadStringRest hands escapes to
 * ReadEscape, which takes code units from ReadHex4. ScanNumber settles the extent and grammar of a
 * number before Parse converts it.
 */
#include "common/json/flat_scanner.h"

#include <charconv>

#include "common/json/utf8.h"

namespace common::json {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one to four bytes by the size of `cp`: U+20AC takes the third branch and becomes E2 82
// AC. Surrogates are not checked here; ReadEscape has already joined or refused them.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The byte a one-letter escape stands for, or 0 for a letter that is none.
char EscapedByte(char c) {
  switch (c) {
    case '"':
    case '\\':
    case '/':
      return c;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return 0;
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

template <typename T>
bool Parse(std::string_view text, T* out) {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
  // The end check refuses text that is a number only at its start. When the value does not fit T,
  // from_chars leaves `out` unchanged.
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

bool FlatScanner::ReadStringRest(const char* start, std::string* out) {
  // ReadString has already passed the plain bytes from `start` to p_. Assigning them drops the old
  // content of `out`, and everything after is appended.
  out->assign(start, p_);
  for (;;) {
    const char* run = p_;
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (detail::kPlainAscii[c]) {
        ++p_;
      } else if (c < 0x80) {
        break;
      } else {
        const std::size_t n = ValidUtf8Prefix(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (n == 0) return false;
        p_ += n;
      }
    }
    // The run is copied in one piece, up to a quote, a backslash, a control byte or the end of the
    // text.
    out->append(run, p_);
    if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
    // Only a quote or a backslash can be left at this point. The cursor steps over either, so
    // ReadEscape starts on the letter.
    if (*p_++ == '"') return true;
    if (!ReadEscape(out)) return false;
  }
}

// After a backslash.
bool FlatScanner::ReadEscape(std::string* out) {
  if (p_ == end_) return false;
  const char c = *p_++;
  if (c != 'u') {
    const char byte = EscapedByte(c);
    if (byte == 0) return false;
    out->push_back(byte);
    return true;
  }
  uint32_t cp = 0;
  if (!ReadHex4(&cp)) return false;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    uint32_t low = 0;
    if (!TakeWord("\\u") || !ReadHex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  AppendUtf8(cp, out);
  return true;
}

// The four hex digits after "\u".
bool FlatScanner::ReadHex4(uint32_t* out) {
  if (end_ - p_ < 4) return false;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = HexDigit(p_[i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  // The cursor moves only once all four digits have proved good.
  p_ += 4;
  *out = v;
  return true;
}

// A number as JSON writes it (the conversion alone is laxer); `integral`
// tells whether it has neither a fraction nor an exponent.
bool FlatScanner::ScanNumber(std::string_view* text, bool* integral) {
  const char* start = p_;
  Take('-');
  if (p_ == end_ || !IsDigit(*p_)) return false;
  // A leading zero ends the integer part, so "012" stops after the 0 and ReadObject then fails on
  // the 1, which is neither a comma nor a brace.
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  *integral = true;
  if (p_ != end_ && *p_ == '.') {
    *integral = false;
    ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    *integral = false;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || !IsDigit(*p_)) return false;
    while (p_ != end_ && IsDigit(*p_)) ++p_;
  }
  *text = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

// An integer literal beyond 64 bits, or any number beyond a double's range,
// is left to the general reader.
bool FlatScanner::ReadDouble(double* out) {
  std::string_view text;
  bool integral = false;
  if (!ScanNumber(&text, &integral)) return false;
  if (integral) {
    int64_t i = 0;
    if (Parse(text, &i)) {
      *out = static_cast<double>(i);
      return true;
    }
    // Values from 2^63 to 2^64-1 fit only the unsigned type.
    uint64_t u = 0;
    if (Parse(text, &u)) {
      *out = static_cast<double>(u);
      return true;
    }
  }
  return Parse(text, out);
}

bool FlatScanner::ReadInt64(int64_t* out) {
  std::string_view text;
  bool integral = false;
  // The form decides, not the value: "1.0" and "1e3" are refused although both are whole numbers.
  return ScanNumber(&text, &integral) && integral && Parse(text, out);
}

bool FlatScanner::SkipScalar() {
  if (p_ != end_ && *p_ == '"') {
    std::string ignored;
    // The string is decoded in full so that a bad escape or stray byte still fails the read.
    return ReadString(&ignored);
  }
  if (TakeNull() || TakeWord("true") || TakeWord("false")) return true;
  // Converted, not only scanned: a number beyond a double's range fails the
  // general reader's whole text.
  double ignored = 0;
  return ReadDouble(&ignored);
}

}  // namespace common::json

#include "agent/http/push_fast_decode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/json/utf8.h"

namespace agent::http {
namespace {

enum class Field { kMetric, kEndpoint, kTags, kValue, kTimestamp, kMetricType, kFrequency, kUnknown };

constexpr std::array<std::string_view, 7> kFieldNames = {"Metric",    "Endpoint",   "Tags",     "Value",
                                                         "Timestamp", "MetricType", "Frequency"};

// Keys reach here only as printable ASCII, so folding ASCII letters agrees
// with common::json::EqualFold without its two folded copies per key.
bool SameIgnoringCase(std::string_view key, std::string_view name) {
  for (std::size_t j = 0; j < key.size(); ++j) {
    char c = key[j];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char n = name[j];
    if (n >= 'A' && n <= 'Z') n = static_cast<char>(n - 'A' + 'a');
    if (c != n) return false;
  }
  return true;
}

// The field names differ in more than letter case, so one case-blind pass
// finds what an exact pass first would. Only "Timestamp" and "Frequency"
// share a length.
Field FieldOf(std::string_view key) {
  std::size_t candidate = kFieldNames.size();
  switch (key.size()) {
    case 6:
      candidate = 0;
      break;
    case 8:
      candidate = 1;
      break;
    case 4:
      candidate = 2;
      break;
    case 5:
      candidate = 3;
      break;
    case 9:
      candidate = (key[0] | 0x20) == 't' ? 4 : 6;
      break;
    case 10:
      candidate = 5;
      break;
    default:
      return Field::kUnknown;
  }
  const std::string_view name = kFieldNames[candidate];
  return key == name || SameIgnoringCase(key, name) ? static_cast<Field>(candidate) : Field::kUnknown;
}

// Bytes at `p` a string holds as they are: up to the first quote, backslash,
// control byte or byte of a multi-byte sequence. Words without one of them
// are passed whole; the word that has one is left to the byte loop.
const char* SkipPlainWords(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t slash = w ^ (kOnes * '\\');
    const uint64_t special = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w) | w;
    if (special & kHigh) break;
    p += 8;
  }
  return p;
}

class Reader {
 public:
  explicit Reader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

  bool Read(model::MetricList* out) {
    SkipSpace();
    if (Literal("null")) return AtEnd();
    if (!Take('[')) return false;
    SkipSpace();
    if (Take(']')) return AtEnd();
    // A value takes at least a few dozen bytes: room for most lists at once.
    out->reserve(std::min<std::size_t>(static_cast<std::size_t>(end_ - p_) / 48 + 1, 4096));
    for (;;) {
      auto v = std::make_shared<model::MetricValue>();
      if (!Literal("null")) {
        if (!Take('{') || !ReadObject(v.get())) return false;
      }
      out->push_back(std::move(v));
      SkipSpace();
      if (Take(']')) return AtEnd();
      if (!Take(',')) return false;
      SkipSpace();
    }
  }

 private:
  bool AtEnd() {
    SkipSpace();
    return p_ == end_;
  }
  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool Take(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // After '{'.
  bool ReadObject(model::MetricValue* v) {
    SkipSpace();
    if (Take('}')) return true;
    for (;;) {
      std::string_view key;
      if (!ReadPlainKey(&key)) return false;
      SkipSpace();
      if (!Take(':')) return false;
      SkipSpace();
      if (!ReadMember(FieldOf(key), v)) return false;
      SkipSpace();
      if (Take('}')) return true;
      if (!Take(',')) return false;
      SkipSpace();
    }
  }

  // A member name of printable ASCII without escapes.
  bool ReadPlainKey(std::string_view* key) {
    if (!Take('"')) return false;
    const char* start = p_;
    p_ = SkipPlainWords(p_, end_);
    while (p_ != end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++p_;
    }
    if (p_ == end_) return false;
    *key = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }

  bool ReadMember(Field field, model::MetricValue* v) {
    if (Literal("null")) return true;  // leaves the field as it was
    switch (field) {
      case Field::kMetric:
        return ReadString(&v->Metric);
      case Field::kEndpoint:
        return ReadString(&v->Endpoint);
      case Field::kTags:
        return ReadString(&v->Tags);
      case Field::kMetricType:
        return ReadString(&v->MetricType);
      case Field::kValue:
        return ReadDouble(&v->Value);
      case Field::kTimestamp:
        return ReadInt64(&v->Timestamp);
      case Field::kFrequency:
        return ReadInt64(&v->Frequency);
      case Field::kUnknown:
        break;
    }
    if (p_ != end_ && *p_ == '"') {
      std::string ignored;
      return ReadString(&ignored);
    }
    if (Literal("true") || Literal("false")) return true;
    // Read, not only scanned: a number past a double's range makes the
    // two-stage reader refuse the whole body, so it must decide this one.
    double ignored = 0;
    return ReadDouble(&ignored);
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The four hex digits after "\u".
  bool ReadHex4(uint32_t* out) {
    if (end_ - p_ < 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = HexDigit(p_[i]);
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    p_ += 4;
    *out = v;
    return true;
  }

  static void AppendUtf8(uint32_t cp, std::string* out) {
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

  // After a backslash.
  bool ReadEscape(std::string* out) {
    if (p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out->push_back(c);
        return true;
      case 'b':
        out->push_back('\b');
        return true;
      case 'f':
        out->push_back('\f');
        return true;
      case 'n':
        out->push_back('\n');
        return true;
      case 'r':
        out->push_back('\r');
        return true;
      case 't':
        out->push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    uint32_t cp = 0;
    if (!ReadHex4(&cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      uint32_t low = 0;
      if (!Literal("\\u") || !ReadHex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(cp, out);
    return true;
  }

  // A string value, replacing `out`; bytes that are not UTF-8 decline.
  bool ReadString(std::string* out) {
    if (!Take('"')) return false;
    out->clear();
    for (;;) {
      const char* run = p_;
      p_ = SkipPlainWords(p_, end_);
      while (p_ != end_) {
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++p_;
          continue;
        }
        const std::size_t n = common::json::ValidUtf8Prefix(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
        if (n == 0) return false;
        p_ += n;
      }
      out->append(run, p_);
      if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
      if (*p_++ == '"') return true;
      if (!ReadEscape(out)) return false;
    }
  }

  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  // A number as JSON writes it; `integral` tells whether it has neither a
  // fraction nor an exponent.
  bool ScanNumber(std::string_view* text, bool* integral) {
    const char* start = p_;
    Take('-');
    if (p_ == end_ || !IsDigit(*p_)) return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) return false;
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    *text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    if (integral) *integral = whole;
    return true;
  }

  template <typename T>
  static bool Parse(std::string_view text, T* out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
  }

  // An integer literal reads as a 64-bit integer first and only then converts,
  // so "-0" is 0 and not -0.0; a literal beyond 64 bits, or one that would
  // overflow a double, is left to the two-stage reader.
  bool ReadDouble(double* out) {
    std::string_view text;
    bool integral = false;
    if (!ScanNumber(&text, &integral)) return false;
    if (integral) {
      int64_t i = 0;
      if (Parse(text, &i)) {
        *out = static_cast<double>(i);
        return true;
      }
      uint64_t u = 0;
      if (Parse(text, &u)) {
        *out = static_cast<double>(u);
        return true;
      }
    }
    return Parse(text, out);
  }

  bool ReadInt64(int64_t* out) {
    std::string_view text;
    bool integral = false;
    return ScanNumber(&text, &integral) && integral && Parse(text, out);
  }

  const char* p_;
  const char* const end_;
};

}  // namespace

std::optional<model::MetricList> DecodeNumericPushFast(std::string_view body) {
  model::MetricList out;
  if (!Reader(body).Read(&out)) return std::nullopt;
  return out;
}

}  // namespace agent::http

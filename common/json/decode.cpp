/*
 * Parses JSON and copies chosen object members into typed targets, with errors that name the path,
 * such as "a.b[2]". Parse yields a Value; ObjectReader::Decode walks its members, Find matches
 * each key to a field, and Apply picks the decoder by the target's type. Nested objects go to the
 * field's own callback with the longer path. The first error ends the walk, and targets filled
 * before it keep their new values.
 */
#include "common/json/decode.h"

#include <cmath>
#include <limits>
#include <optional>

#include "common/json/encode.h"
#include "common/json/utf8.h"

namespace common::json {
namespace {

common::Failure TypeError(const std::string& path, std::string_view want, const Value& got) {
  return common::Status::Error(path + ": expected " + std::string(want) + ", got " + std::string(TypeName(got)));
}

// JSON has no spelling for NaN or the infinities, so they are named here when EncodeFloat yields
// no text.
std::string FloatText(double d) { return EncodeFloat(d).value_or(std::isnan(d) ? "NaN" : (d < 0 ? "-Inf" : "+Inf")); }

// The integer held by `v` when it lies in [lo, hi]; otherwise the error.
common::Result<int64_t> IntegerIn(const Value& v, const std::string& path, int64_t lo, int64_t hi,
                                  std::string_view type) {
  auto out_of_range = [&](const std::string& number) {
    return common::Status::Error(path + ": number " + number + " out of range for " + std::string(type));
  };
  // Tested before is_number_integer, which is true for unsigned values too: 2^63 read as int64_t
  // would turn negative and pass the upper bound.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // `lo` needs no test here, as the callers pass a negative one; `hi` must not be negative, or
    // the cast would make it huge.
    if (u > static_cast<uint64_t>(hi)) return out_of_range(std::to_string(u));
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i < lo || i > hi) return out_of_range(std::to_string(i));
    return i;
  }
  if (v.is_number_float()) {
    // Written with a fraction or an exponent: not an integer literal, even
    // when the value is whole. Integer literals beyond 64 bits also land here
    // (-2^63 itself would have been read as an integer).
    const double d = v.get<double>();
    // So 3.0 and 1e10 are reported as real numbers, but 1e19 as out of range.
    if (std::isfinite(d) && d == std::floor(d) && (d <= -0x1p63 || d >= 0x1p63)) return out_of_range(FloatText(d));
    return common::Status::Error(path + ": expected integer, got real number " + FloatText(d));
  }
  return TypeError(path, "integer", v);
}

// Lower-case ASCII form of a member name; nullopt when it holds a character
// that cannot fold to ASCII.
std::optional<std::string> FoldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  // Unicode case folding takes U+212A to k and U+017F to s, so these two are accepted beside
  // ASCII.
  for (std::size_t i = 0; i < key.size();) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      ++i;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      out.push_back('k');
      i += 3;
    } else if (key.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
      out.push_back('s');
      i += 2;
    } else {
      // Find can then match such a name only byte for byte.
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

common::Result<Value> Parse(std::string_view text) {
  try {
    // The parser throws on malformed UTF-8, so the text passes through ToValidUtf8 first.
    return Value::parse(ToValidUtf8(text));
  } catch (const Value::exception& e) {
    std::string msg = e.what();
    // Drops the library's bracketed id: "[json.exception.parse_error.101] parse error" becomes
    // "parse error".
    if (msg.rfind("[json.exception.", 0) == 0) {
      const auto end = msg.find("] ");
      if (end != std::string::npos) msg.erase(0, end + 2);
    }
    return common::Status::Error(std::move(msg));
  }
}

std::string_view TypeName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::object:
      return "object";
    case Value::value_t::array:
      return "array";
    case Value::value_t::string:
      return "string";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

std::string JoinPath(std::string_view parent, std::string_view name) {
  // A top-level member is "a", not ".a".
  if (parent.empty()) return std::string(name);
  std::string out(parent);
  out += '.';
  out += name;
  return out;
}

// False when either name cannot fold, even if their bytes are equal; Find makes its exact
// comparison separately.
bool EqualFold(std::string_view key, std::string_view field) {
  const auto a = FoldKey(key);
  const auto b = FoldKey(field);
  return a && b && *a == *b;
}

common::Status DecodeText(const Value& v, const std::string& path, std::string* out) {
  // Null counts as absent: the target keeps its value, so a default set beforehand stands. The
  // bool and number decoders do the same.
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(path, "string", v);
  *out = v.get_ref<const std::string&>();
  return {};
}

common::Status DecodeBool(const Value& v, const std::string& path, bool* out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return TypeError(path, "bool", v);
  *out = v.get<bool>();
  return {};
}

common::Status DecodeInt64(const Value& v, const std::string& path, int64_t* out) {
  if (v.is_null()) return {};
  auto r = IntegerIn(v, path, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), "int64");
  if (!r) return common::Status::Error(r.error());
  *out = *r;
  return {};
}

common::Status DecodeInt32(const Value& v, const std::string& path, int32_t* out) {
  if (v.is_null()) return {};
  // These bounds keep the cast below lossless: 2147483648 is refused, not wrapped.
  auto r = IntegerIn(v, path, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), "int32");
  if (!r) return common::Status::Error(r.error());
  *out = static_cast<int32_t>(*r);
  return {};
}

common::Status DecodeDouble(const Value& v, const std::string& path, double* out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return TypeError(path, "number", v);
  const double d = v.get<double>();
  // The parser turns a literal beyond the double range into an infinity.
  if (!std::isfinite(d)) return common::Status::Error(path + ": number out of range for double");
  *out = d;
  return {};
}

common::Status DecodeTextList(const Value& v, const std::string& path, std::vector<std::string>* out) {
  if (v.is_null()) {
    // Unlike the scalar decoders, null empties the target here.
    out->clear();
    return {};
  }
  if (!v.is_array()) return TypeError(path, "array", v);
  // Filled apart from `out`, so a bad element leaves the old list whole. A null element stays an
  // empty string: ["a", null] gives "a" and "".
  std::vector<std::string> items(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (auto st = DecodeText(v[i], path + "[" + std::to_string(i) + "]", &items[i]); !st) return st;
  }
  *out = std::move(items);
  return {};
}

// An exact match wins over a folded one: with fields "id" and "ID", the key "ID" finds the second.
// Among folded matches, the field listed first wins.
const ObjectReader::Field* ObjectReader::Find(std::string_view key) const {
  for (const Field& f : fields_) {
    if (f.name == key) return &f;
  }
  const auto folded = FoldKey(key);
  if (!folded) return nullptr;
  for (const Field& f : fields_) {
    if (FoldKey(f.name) == folded) return &f;
  }
  return nullptr;
}

common::Status ObjectReader::Apply(const Field& field, const Value& v) const {
  // Uses the field's declared name, so errors show that spelling even when the key differed in
  // case.
  const std::string path = JoinPath(path_, field.name);
  // std::visit needs an overload for each type the target can hold, so a new target type needs one
  // here too.
  struct Visitor {
    const Value& v;
    const std::string& path;
    common::Status operator()(std::string* out) const { return DecodeText(v, path, out); }
    common::Status operator()(bool* out) const { return DecodeBool(v, path, out); }
    common::Status operator()(int64_t* out) const { return DecodeInt64(v, path, out); }
    common::Status operator()(int32_t* out) const { return DecodeInt32(v, path, out); }
    common::Status operator()(double* out) const { return DecodeDouble(v, path, out); }
    common::Status operator()(std::vector<std::string>* out) const { return DecodeTextList(v, path, out); }
    common::Status operator()(const Nested& n) const {
      if (v.is_null()) {
        // The callback does not run for null, so the nested targets keep their values.
        if (n.present) *n.present = false;
        return {};
      }
      if (!v.is_object()) return TypeError(path, "object", v);
      // Set before decoding, so it stays true even if the nested decode fails.
      if (n.present) *n.present = true;
      return n.decode(v, path);
    }
  };
  return std::visit(Visitor{v, path}, field.target);
}

common::Status ObjectReader::Decode(const Value& v) const {
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError(path_.empty() ? std::string("value") : path_, "object", v);
  // Keys that differ only in case can reach the same field; the member visited last then stands.
  for (const auto& [key, member] : v.get_ref<const Value::object_t&>()) {
    const Field* f = Find(key);
    if (!f) {
      // Unknown members are no error; they are recorded by full path, in the key's own spelling,
      // if a list was given.
      if (unknown_) unknown_->push_back(JoinPath(path_, key));
      continue;
    }
    if (auto st = Apply(*f, member); !st) return st;
  }
  return {};
}

}  // namespace common::json

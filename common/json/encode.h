// Encoders for JSON that other programs read (data files, logs): one fixed
// spelling for every float and string, independent of the library in use.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace common::json {

// Shortest text that reads back to the same double: plain notation for
// magnitudes in [1e-6, 1e21) ("3", "0.1", "-0"), exponent form outside
// ("1e+21", "1e-07"). Nullopt for NaN and infinities, which JSON cannot hold.
std::optional<std::string> EncodeFloat(double v);
// Appends EncodeFloat(v); false (and nothing appended) for NaN and infinities.
bool AppendFloat(std::string* out, double v);

// A JSON string literal, quotes included. <, > and & are written \u003c,
// \u003e, \u0026, U+2028/U+2029 as \u2028/\u2029, control characters escaped,
// and bytes that are not valid UTF-8 as \ufffd.
std::string EncodeString(std::string_view s);
void AppendString(std::string* out, std::string_view s);

// An object whose members are `members` in key order; each value is already
// encoded JSON and is written as it stands.
std::string EncodeObject(const std::map<std::string, std::string>& members);
// An object of string members, keys in order.
std::string EncodeStringMap(const std::map<std::string, std::string>& members);

}  // namespace common::json

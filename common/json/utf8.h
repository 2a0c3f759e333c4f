// UTF-8 validity, shared by the JSON reader (which takes files with stray
// bytes) and the encoders (which must never write them).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common::json {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when the
// first byte does not begin one (overlong forms, surrogates and code points
// above U+10FFFF are not well formed).
std::size_t ValidUtf8Prefix(std::string_view s);

// Length of the run of ASCII bytes at the start of `s`, read a word at a time.
std::size_t AsciiPrefix(std::string_view s);

// `s` with every byte that is not part of a well-formed sequence replaced by
// U+FFFD, one replacement per byte.
std::string ToValidUtf8(std::string_view s);

}  // namespace common::json

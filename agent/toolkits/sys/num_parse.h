// Strict whole-text number parsing for kernel file fields, with error texts
// that name the offending text.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/base/result.h"

namespace agent::toolkits::sys {

// Unsigned decimal; no sign, no blanks, no trailing text.
common::Result<uint64_t> ParseUint64(std::string_view text);
// Decimal or exponent float, an optional sign, "inf" and "nan".
common::Result<double> ParseDouble(std::string_view text);

// The next white-space separated field of `text` from `pos` on, or an empty
// view when none is left; `pos` moves past it.
std::string_view NextField(std::string_view text, std::size_t& pos);

}  // namespace agent::toolkits::sys

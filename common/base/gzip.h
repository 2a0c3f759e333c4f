// gzip compression of a whole answer body.
#pragma once

#include <string>
#include <string_view>

#include "common/base/result.h"

namespace common {

// `data` as one gzip member (default compression level).
Result<std::string> Gzip(std::string_view data);

// True when an Accept-Encoding header value admits gzip (a "gzip" coding whose
// q-value is not zero, or "*").
bool AcceptsGzip(std::string_view accept_encoding);

}  // namespace common

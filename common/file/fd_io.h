// Whole reads and writes on a descriptor: a call interrupted by a signal is
// repeated and a short transfer continued. A failure carries the system's
// error text, and errno still holds its number for callers that report it in
// their own words.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/base/result.h"

namespace common::file {

// Reads until `size` bytes are in `buf` or the end of the file; the count
// read, short only at the end.
common::Result<std::size_t> ReadAll(int fd, char* buf, std::size_t size);
// Appends everything up to the end of the file to `out`, growing it by
// doubling, so a buffer kept between calls keeps its capacity. On failure
// `out` is as it was before the call.
common::Status ReadAll(int fd, std::string& out);
// One read of at most `size` bytes, repeated only when a signal interrupts
// it: what is there now, 0 at the end. For readers that act on each piece as
// it comes (a stream, a growing file) or refill a buffer of their own.
common::Result<std::size_t> ReadSome(int fd, char* buf, std::size_t size);
// Writes all of `data`; a write that takes nothing fails as EIO.
common::Status WriteAll(int fd, std::string_view data);

}  // namespace common::file

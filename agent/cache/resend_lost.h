// Reports of values the resend buffer could not keep. One ERROR line per
// directory at most once a minute, and no count is left unwritten: what is
// pending goes out at the next minute even when nothing else happens, as soon
// as a write to the directory works again, and at the stop.
#pragma once

#include <cstddef>
#include <string>

namespace agent::cache {

// Counts `count` values lost on their way to the data file `path` with the
// error `what`; writes "<what> (<n> values lost)" at once unless a line for
// the file's directory was written within the last minute.
void ReportLost(const std::string& path, std::size_t count, const std::string& what);
// A write to the data file `path` worked: its directory's pending count is
// written now.
void ReportLostResumed(const std::string& path);
// Writes every pending count now. The stop calls it after its last store.
void FlushLostReport();

}  // namespace agent::cache

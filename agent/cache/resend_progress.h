// How far a resend data file was delivered, kept in a small side file beside
// it (".<name>.offset") so that a later pass resumes at the first undelivered
// batch instead of sending the delivered ones again.
#pragma once

#include <cstdint>
#include <string>

namespace agent::cache {

// Names starting with a dot belong to the agent (side files, the lock file):
// listings of a resend directory pass over them without a word.
inline bool IsAgentOwnEntry(const std::string& name) { return !name.empty() && name.front() == '.'; }

std::string ProgressPath(const std::string& data_path);
// The recorded byte offset of the first undelivered line; 0 when none (or unreadable).
int64_t ReadProgress(const std::string& data_path);
// Records `offset`, replacing the side file whole; false when it could not be written.
bool WriteProgress(const std::string& data_path, int64_t offset);
void RemoveProgress(const std::string& data_path);

}  // namespace agent::cache

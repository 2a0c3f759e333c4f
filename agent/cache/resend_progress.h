// How far a resend data file was delivered, kept in a small side file beside
// it (".<name>.offset") so that a later pass resumes at the first undelivered
// batch instead of sending the delivered ones again.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/file/unique_fd.h"

namespace agent::cache {

// Names starting with a dot belong to the agent (side files, the lock file):
// listings of a resend directory pass over them without a word.
inline bool IsAgentOwnEntry(const std::string& name) { return !name.empty() && name.front() == '.'; }

std::string ProgressPath(const std::string& data_path);
// The recorded byte offset of the first undelivered line; 0 when none (or unreadable).
int64_t ReadProgress(const std::string& data_path);
// Records `offset`; false when it could not be written.
bool WriteProgress(const std::string& data_path, int64_t offset);

// The side file of one data file kept open while the file is read: each
// record is one small fixed-width write in place, no new file per batch.
class ProgressRecord {
 public:
  explicit ProgressRecord(std::string data_path) : data_path_(std::move(data_path)) {}
  bool Write(int64_t offset);

 private:
  std::string data_path_;
  common::file::UniqueFd fd_;
};
void RemoveProgress(const std::string& data_path);

}  // namespace agent::cache

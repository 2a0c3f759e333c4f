// The heartbeat tier's answers, from a JSON file read again whenever its time
// or size changes. A file that does not parse keeps the answers read before.
#pragma once

#include <sys/stat.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "skywatch3.pb.h"

namespace tools::transfer_sink {

class Answers {
 public:
  explicit Answers(std::string path) : path_(std::move(path)) {}

  skywatch3::AgentPluginsResponse Plugins();
  skywatch3::KernelLogConfResponse Rules();

 private:
  void Refresh();
  template <typename Msg>
  bool Decode(const nlohmann::json& doc, const char* key, Msg* out);

  std::string path_;
  std::mutex mu_;
  timespec seen_{};
  off_t seen_size_ = -1;
  skywatch3::AgentPluginsResponse plugins_;
  skywatch3::KernelLogConfResponse rules_;
};

}  // namespace tools::transfer_sink

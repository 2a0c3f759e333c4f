/*
 * Serves plugin and kernel log answers from a JSON file that is checked for changes on each
 * request. Both getters take the lock, let Refresh reload the file if its time or size differs,
 * and return a copy. A reload replaces both answers together or neither.
 */
#include "answers.h"

#include <google/protobuf/util/json_util.h>

#include <fstream>
#include <iostream>
#include <iterator>

namespace tools::transfer_sink {

skywatch3::AgentPluginsResponse Answers::Plugins() {
  std::lock_guard lock(mu_);
  Refresh();
  return plugins_;
}

skywatch3::KernelLogConfResponse Answers::Rules() {
  std::lock_guard lock(mu_);
  Refresh();
  return rules_;
}

void Answers::Refresh() {
  if (path_.empty()) return;
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return;
  if (st.st_mtim.tv_sec == seen_.tv_sec && st.st_mtim.tv_nsec == seen_.tv_nsec && st.st_size == seen_size_) return;
  // Remembered even if parsing fails below, so a bad file is reported once per change.
  seen_ = st.st_mtim;
  seen_size_ = st.st_size;
  std::ifstream in(path_);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    std::cout << "answers " << path_ << ": not a JSON object, previous answers kept" << std::endl;
    return;
  }
  // Decoded into temporaries first, so a failure in the second section also discards the first.
  skywatch3::AgentPluginsResponse plugins;
  skywatch3::KernelLogConfResponse rules;
  if (!Decode(doc, "MinePlugins", &plugins) || !Decode(doc, "KernelLogConf", &rules)) return;
  plugins_ = std::move(plugins);
  rules_ = std::move(rules);
  std::cout << "answers " << path_ << ": " << plugins_.items_size() << " plugins, " << plugins_.processes_size()
            << " processes, " << plugins_.ports_size() << " ports, " << rules_.klogconfs_size() << " rules"
            << std::endl;
}

template <typename Msg>
bool Answers::Decode(const nlohmann::json& doc, const char* key, Msg* out) {
  // An absent section is not an error: the message stays empty and replaces the earlier answer.
  auto it = doc.find(key);
  if (it == doc.end()) return true;
  google::protobuf::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = true;
  auto st = google::protobuf::util::JsonStringToMessage(it->dump(), out, opts);
  if (!st.ok()) {
    std::cout << "answers " << path_ << ": " << key << ": " << st.ToString() << ", previous answers kept" << std::endl;
    return false;
  }
  return true;
}

}  // namespace tools::transfer_sink

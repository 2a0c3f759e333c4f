// Plugin scripts over HTTP under /plugin/, from one directory only.
#pragma once

#include <memory>
#include <string>

namespace tools::transfer_sink {

class ScriptServer {
 public:
  ScriptServer();
  ~ScriptServer();  // stops serving

  // Serves `dir` on the loopback `addr` (port 0: any); false with a line on standard error.
  bool Start(const std::string& dir, const std::string& addr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tools::transfer_sink

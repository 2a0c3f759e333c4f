// Modes switched at run time through a small file, so a bench can fail a whole tier at once.
#pragma once

#include <string>

namespace tools::transfer_sink {

struct ControlWords {
  bool unavailable = false;  // answer every call UNAVAILABLE
  bool deregister = false;   // stay out of ZooKeeper while still answering
};

// The words of the file; a missing or empty file (or path) means normal service.
ControlWords ReadControl(const std::string& path);

}  // namespace tools::transfer_sink

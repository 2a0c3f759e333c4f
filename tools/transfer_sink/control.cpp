/*
 * Builds the mode flags afresh from the control file's whitespace-separated words; unknown words
 * are skipped, and order and repeats do not matter.
 */
#include "control.h"

#include <fstream>

namespace tools::transfer_sink {

ControlWords ReadControl(const std::string& path) {
  ControlWords w;
  if (path.empty()) return w;
  std::ifstream in(path);
  std::string word;
  while (in >> word) {
    if (word == "unavailable") w.unavailable = true;
    if (word == "deregister") w.deregister = true;
  }
  return w;
}

}  // namespace tools::transfer_sink

/*
 * Ends the process through _Exit, flushing stdio first because _Exit may not.
 */
#include "common/base/fatal_exit.h"

#include <cstdio>
#include <cstdlib>

namespace common {

void FatalExit(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace common

// The agent with every random pause drawn as 0, so end-to-end tests of retries
// and resending run in seconds. Everything else is the shipped start-up.
#include <cstdint>

#include "common/base/random.h"

int AgentEntry(int argc, char** argv);

int main(int argc, char** argv) {
  common::SetRandSource([](int64_t) -> int64_t { return 0; });
  return AgentEntry(argc, argv);
}

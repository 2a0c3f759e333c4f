// Running the real agent binary from tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int exit_status = -1;  // -1 when it did not exit in time (then it was killed)
  std::string out;
  std::string err;
};

// Runs argv to completion (killed after `timeout`), capturing both outputs.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Starts argv in the background with stdout/stderr written to the given files.
pid_t StartProcess(const std::vector<std::string>& argv, const std::string& out_path, const std::string& err_path);
// Waits up to `timeout` for the process to end; its exit status, or -1 (and
// the process killed) when it did not end.
int WaitProcess(pid_t pid, std::chrono::milliseconds timeout);

// Polls `pred` every 20 ms until it is true or `timeout` passes.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout);

}  // namespace testsupport

#include <thread>

namespace testsupport {
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}
}  // namespace testsupport

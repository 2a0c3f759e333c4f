/*
 * Runs one shell command line through the child-command guard and turns the outcome into either
 * the captured bytes or a fixed error text, with the detailed reason going only to the log.
 */
#include "agent/toolkits/sys/cmd_out.h"

#include "agent/toolkits/sys/cmd_run.h"
#include "common/base/random.h"
#include "corvane/log/log.h"

namespace agent::toolkits::sys {

common::Result<std::string> getCmdOutBytes(const std::string& cmdStr, std::chrono::nanoseconds timeout) {
  const int64_t job_id = common::RandInt(1000);
  ChildSpec spec;
  spec.program = "sh";
  spec.args = {"-c", cmdStr};
  spec.search_path = true;
  Child child = StartChild(spec);

  RunResult run = CmdRunWithTimeout(child, timeout, job_id);
  // Tested before run.error, because a timed-out run whose kill succeeded carries an ok status and
  // would otherwise return partial output.
  if (run.timed_out) {
    corvane::log::ERRORF("[sys][getCmdOutBytes] exec cmd:%s timeout, killed", cmdStr);
    return common::Status::Error("[sys][getCmdOutBytes] exec cmd timeout, killed.");
  }
  if (!run.error.ok()) {
    corvane::log::ERRORF("[sys][getCmdOutBytes] exec cmd:%s failed, error:%s", cmdStr, run.error.error());
    return common::Status::Error("[sys][getCmdOutBytes] exec cmd failed, error.");
  }
  return std::move(child.stdout_buf);
}

}  // namespace agent::toolkits::sys

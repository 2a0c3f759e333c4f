// `agent -status` against the real agent: healthy while the sink takes
// values, degraded then failing once the transfer tier is gone, and exit
// status 3 once no agent answers.
#include <signal.h>

#include <chrono>
#include <string>

#include "tests/integration/delivery_fixture.h"
#include "tests/support/free_port.h"

namespace {

using namespace e2e;
using testsupport::ProcessResult;
using testsupport::ReadFile;
using testsupport::RunProcess;
using testsupport::WaitProcess;
using testsupport::WaitUntil;

class StatusMode : public Delivery {
 protected:
  ProcessResult Status() { return RunProcess({SW_AGENT_ZERO_PAUSE_BIN, "-status", "-c", dir_ / "cfg.json"}); }

  // Polls the report until its exit status is `want` and it holds `text`; the last report.
  ProcessResult WaitForStatus(int want, const std::string& text, std::chrono::seconds bound) {
    ProcessResult last;
    WaitUntil(
        [&] {
          last = Status();
          return last.exit_status == want && last.out.find(text) != std::string::npos;
        },
        bound);
    return last;
  }
};

TEST_F(StatusMode, HealthyThenDegradedThenFailingThenNoAgent) {
  http_port_ = testsupport::UnusedPort();
  StartSink();
  // Batches every 5 s: three silent periods (15 s) leave time to see the
  // degraded state before the failing one.
  StartAgent(R"({"size": 10000, "frequency": 5, "queuelen": 10000})");

  // Healthy after a batch was delivered, not merely young.
  auto healthy = WaitForStatus(0, "  transfer       last ok 2", std::chrono::seconds(40));
  ASSERT_EQ(healthy.exit_status, 0) << healthy.out << healthy.err << ReadFile(dir_ / "agent.err");
  for (const char* text : {"agent 2.3.2, up ", "status: healthy\n", "batch period 5 s", "zookeeper: session connected",
                           "servers known: heartbeat 1, transfer 1",
                           "values dropped since start: not_stored 0, queue_full 0", "kernel-log rules loaded: 0\n"}) {
    EXPECT_NE(healthy.out.find(text), std::string::npos) << text << "\n" << healthy.out;
  }

  // The transfer tier goes away: the next batch fails and is stored.
  kill(sink_, SIGTERM);
  WaitProcess(sink_, std::chrono::seconds(5));
  sink_ = -1;
  auto degraded = WaitForStatus(1, "", std::chrono::seconds(30));
  ASSERT_EQ(degraded.exit_status, 1) << degraded.out;
  EXPECT_NE(degraded.out.find("degraded: "), std::string::npos) << degraded.out;
  EXPECT_NE(degraded.out.find("files waiting to be resent to the transfer tier"), std::string::npos) << degraded.out;
  EXPECT_NE(degraded.out.find((dir_ / "resend") + ": "), std::string::npos) << degraded.out;

  auto failing = WaitForStatus(2, "", std::chrono::seconds(60));
  ASSERT_EQ(failing.exit_status, 2) << failing.out;
  EXPECT_NE(failing.out.find("failing: no successful send to the transfer tier for "), std::string::npos)
      << failing.out;

  kill(agent_, SIGKILL);
  WaitProcess(agent_, std::chrono::seconds(5));
  agent_ = -1;
  const auto none = Status();
  EXPECT_EQ(none.exit_status, 3) << none.out << none.err;
  EXPECT_NE(none.out.find("status: no agent answering at http://127.0.0.1:" + std::to_string(http_port_)),
            std::string::npos)
      << none.out;
}

}  // namespace

// One process that uses ZooKeeper as an agent does: the first fetch of two
// watched lists at start, the watch chains, the reconnection after a loss.
// bench/zk_herd.sh runs many of them to count a fleet's connection attempts.
//   usage: zk_session_driver CONNECT_STRING [LOG_DIR]
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "corvane/log/log.h"
#include "corvane/nameservice/name_service.h"
#include "corvane/zookeeper/zk_conn.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s CONNECT_STRING [LOG_DIR]\n", argv[0]);
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const std::string cstr = argv[1];
  if (argc == 3) corvane::log::InitLogger(argv[2], "driver" + std::to_string(getpid()) + ".", "log", 10, "DEBUG");
  corvane::zookeeper::SleepStartSpread();  // as the agent's start-up does
  const corvane::nameservice::NameTable table{{"transferns", "/zkherd/transfer"}, {"heartbeatns", "/zkherd/hb"}};
  // The watched lists must exist for their watches to be set.
  if (auto conn = corvane::zookeeper::GetZkInstance(cstr); conn) {
    for (const auto& [name, path] : table) (void)conn->CreateNode(path, "", false);
  }
  corvane::nameservice::InitNameService(cstr, table);
  std::printf("ready\n");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

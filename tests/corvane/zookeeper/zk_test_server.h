// The ZooKeeper server the tests share (started by the ctest fixture "zk" on
// SW_ZK_ADDR) and per-test node paths, so that concurrent test programs
// against the one server never touch each other's nodes.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/free_port.h"

namespace testsupport {

inline std::string ZkAddr() { return SW_ZK_ADDR; }

// True when the server answers "ruok" with "imok" (a plain TCP probe, so a
// missing server never leaves a client session waiting behind).
inline bool ZkUp() {
  const std::string addr = ZkAddr();
  const auto colon = addr.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
  inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && write(fd, "ruok", 4) == 4;
  char buf[8] = {};
  ok = ok && read(fd, buf, 4) == 4 && std::string(buf, 4) == "imok";
  close(fd);
  return ok;
}

// A node path unique to this test and this run.
inline std::string TestPath(const std::string& leaf = "") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  static const long run =
      static_cast<long>(getpid()) * 1000 + std::chrono::steady_clock::now().time_since_epoch().count() % 1000;
  std::string path = "/swtest/" + std::to_string(run) + "/" + info->test_suite_name() + "." + info->name();
  return leaf.empty() ? path : path + "/" + leaf;
}

}  // namespace testsupport

#define SW_REQUIRE_ZK()                                                                                         \
  do {                                                                                                          \
    if (!testsupport::ZkUp())                                                                                   \
      GTEST_SKIP() << "no ZooKeeper on " << testsupport::ZkAddr() << " (ctest starts one with the zk fixture)"; \
  } while (0)

// Runs the transfer_sink tool as a child process on loopback and talks to it with the generated stubs.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "corvane/zookeeper/zk_conn.h"
#include "name_node.pb.h"
#include "skywatch3.grpc.pb.h"
#include "tests/corvane/zookeeper/zk_test_server.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

// The tool is built beside the tests: <build>/tools/transfer_sink next to <build>/tests/<this>.
std::string SinkPath() {
  // readlink does not terminate the buffer, so the string is built from the returned length. An
  // empty result on failure makes the access check in SetUp fail, which skips the test.
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string self(buf, n);
  return self.substr(0, self.rfind('/')) + "/../tools/transfer_sink";
}

// A running tool and the read end of its stdout. The defaults are what Spawn returns when pipe
// fails, so a test's check for pid > 0 catches that as well as a failed fork. The test reaps pid
// through WaitExit and closes out itself.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

// Starts args[0] with its stdout going into a pipe. execv searches no PATH, so args[0] has to be a
// path.
Child Spawn(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    // Both original descriptors can go, because the copy made by dup2 stays open as stdout.
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves the stdio buffers copied from the parent
    // unflushed, and 127 differs from the statuses 0 and 2 that the tests expect.
    _exit(127);
  }
  // While the parent held the write end, fgets would never see end of file from a child that died
  // without printing.
  close(fds[1]);
  return {pid, fdopen(fds[0], "r")};
}

// Exit status of the child, or -1 when it has not ended within five seconds (it is then killed).
int WaitExit(pid_t pid) {
  int status = 0;
  // 500 polls, 10 ms apart, make up the five seconds; with WNOHANG, waitpid returns 0 while the
  // child still runs.
  for (int i = 0; i < 500; ++i) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    // Death by a signal also gives -1, so a test that sends SIGTERM and expects 0 shows that the
    // sink handles the signal and exits by itself.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait ends, and it leaves no zombie behind.
  waitpid(pid, &status, 0);
  return -1;
}

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = SinkPath();
    // A skip in SetUp keeps the test body from running.
    if (access(sink_.c_str(), X_OK) != 0) GTEST_SKIP() << "transfer_sink not built at " << sink_;
  }
  std::string sink_;
};

TEST_F(SinkTest, AnswersUpdateAfterInjectedFailureAndRecordsJsonLine) {
  testsupport::TempDir dir;
  const std::string out = dir / "calls.jsonl";
  // Port 0 lets the kernel choose a free port, so the real one has to be read from the tool's
  // first output line.
  Child child = Spawn({sink_, "--listen", "127.0.0.1:0", "--out", out, "--fail-first", "1"});
  ASSERT_GT(child.pid, 0);
  char line[256] = {};
  // Blocks until the sink prints its address, which spares the test a guessed start-up delay.
  ASSERT_NE(fgets(line, sizeof line, child.out), nullptr);
  std::string first(line);
  ASSERT_EQ(first.rfind("listening on 127.0.0.1:", 0), 0u) << first;
  std::string addr = first.substr(std::string("listening on ").size());
  addr.erase(addr.find_last_not_of("\n") + 1);

  auto stub = skywatch3::Transfer::NewStub(grpc::CreateChannel(addr, grpc::InsecureChannelCredentials()));
  skywatch3::TransferRequest req;
  req.set_sessionid("sid-1");
  req.set_ip("127.0.0.2");
  auto* v = req.add_metricvalues();
  v->set_metric("cpu.idle");
  v->set_value(12.5);
  v->set_tags("a=b");
  // Only the metric is set here; the missing value must show up as 0.0 in the recorded line.
  req.add_metricvalues()->set_metric("mem.free");

  auto call = [&](skywatch3::TransferResponse* resp) {
    // A ClientContext serves a single call, so each try makes its own. The deadline turns a
    // hanging sink into an error after 10 seconds.
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    return stub->Update(&ctx, req, resp);
  };
  skywatch3::TransferResponse resp;
  // --fail-first 1 uses up its one failure here, so the same request succeeds on the next call.
  EXPECT_EQ(call(&resp).error_code(), grpc::StatusCode::UNAVAILABLE);
  grpc::Status ok = call(&resp);
  ASSERT_TRUE(ok.ok()) << ok.error_message();
  EXPECT_EQ(resp.total(), 2);
  EXPECT_EQ(resp.invalid(), 0);
  EXPECT_EQ(resp.message(), "ok");
  EXPECT_EQ(resp.sessionid(), "sid-1");

  // The sink has exited before its file is read, so the file is no longer being written during the
  // checks.
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid), 0);
  fclose(child.out);

  // Only the accepted call is recorded.
  std::istringstream lines(testsupport::ReadFile(out));
  std::string json_line;
  std::vector<nlohmann::json> recorded;
  while (std::getline(lines, json_line)) recorded.push_back(nlohmann::json::parse(json_line));
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["method"], "Update");
  EXPECT_EQ(recorded[0]["session_id"], "sid-1");
  ASSERT_EQ(recorded[0]["values"].size(), 2u);
  EXPECT_EQ(recorded[0]["values"][0]["Metric"], "cpu.idle");
  EXPECT_EQ(recorded[0]["values"][0]["Value"], 12.5);
  EXPECT_EQ(recorded[0]["values"][0]["Tags"], "a=b");
  EXPECT_EQ(recorded[0]["values"][1]["Value"], 0.0);
}

TEST_F(SinkTest, RefusesNonLoopbackOrMalformedListenAddress) {
  // In turn: the wildcard address, an address off loopback, a missing port, a port above 65535,
  // and a host name where a numeric address is wanted.
  for (const char* addr : {"0.0.0.0:0", "10.1.2.3:7000", "127.0.0.1", "127.0.0.1:70000", "localhost:0"}) {
    Child child = Spawn({sink_, "--listen", addr});
    ASSERT_GT(child.pid, 0);
    // A sink that wrongly accepted the address would keep running, and WaitExit would kill it and
    // return -1 instead of 2.
    EXPECT_EQ(WaitExit(child.pid), 2) << addr;
    fclose(child.out);
  }
}

// The sink registers its real listen address as an ephemeral child of each
// service path, and the children go away when it stops.
TEST_F(SinkTest, RegistersItselfInZooKeeperWhileRunning) {
  SW_REQUIRE_ZK();
  const std::string transfer = testsupport::TestPath("transfer");
  const std::string heartbeat = testsupport::TestPath("heartbeat");
  testsupport::TempDir dir;
  Child child = Spawn({sink_, "--zk", testsupport::ZkAddr(), "--register", transfer, "--register", heartbeat, "--log",
                       dir / "log"});
  ASSERT_GT(child.pid, 0);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, child.out), nullptr);
  std::string addr = std::string(line).substr(std::string("listening on ").size());
  addr.erase(addr.find_last_not_of("\n") + 1);
  // One line per --register option; reading both before querying ZooKeeper keeps the test from
  // looking too early.
  for (int i = 0; i < 2; ++i) ASSERT_NE(fgets(line, sizeof line, child.out), nullptr);  // "registered ..." lines

  auto zk = corvane::zookeeper::GetZkInstance(testsupport::ZkAddr());
  ASSERT_TRUE(zk) << zk.error();
  for (const auto& path : {transfer, heartbeat}) {
    auto children = zk->ListChildren(path);
    ASSERT_TRUE(children) << children.error();
    // The node's name is the printed address itself, and it must be the only child.
    ASSERT_EQ(*children, std::vector<std::string>{addr});
    auto data = zk->GetNode(path + "/" + addr);
    ASSERT_TRUE(data) << data.error();
    skywatch3::NameNodeContent rec;
    ASSERT_TRUE(rec.ParseFromString(*data));
    // The address is stored a second time inside the node, as separate ip and port fields, and
    // must agree with the name.
    EXPECT_EQ(rec.ip() + ":" + std::to_string(rec.port()), addr);
  }

  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid), 0);
  fclose(child.out);
  // Ephemeral nodes vanish when the session that made them ends, and this separate session may see
  // that a little later, hence the polling.
  EXPECT_TRUE(
      testsupport::WaitUntil([&] { return zk->ListChildren(transfer).value().empty(); }, std::chrono::seconds(5)));
}

TEST_F(SinkTest, RefusesZooKeeperOffLoopbackOrWithoutServicePath) {
  // In turn: a server off loopback, a list where only the second server is, --zk and --register
  // each without the other, and a service path with no leading slash.
  const std::vector<std::vector<std::string>> bad = {{"--zk", "10.1.2.3:2181", "--register", "/svc"},
                                                     {"--zk", "127.0.0.1:2181,192.168.0.1:2181", "--register", "/svc"},
                                                     {"--zk", "127.0.0.1:2181"},
                                                     {"--register", "/svc"},
                                                     {"--zk", "127.0.0.1:2181", "--register", "svc"}};
  for (const auto& args : bad) {
    std::vector<std::string> argv = {sink_};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child = Spawn(argv);
    ASSERT_GT(child.pid, 0);
    // args[1] is the value of the first option and serves as the label on failure; every row has
    // at least two entries.
    EXPECT_EQ(WaitExit(child.pid), 2) << args[1];
    fclose(child.out);
  }
}

}  // namespace

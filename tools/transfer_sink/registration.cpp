/*
 * Puts the sink's nodes into ZooKeeper and keeps them there. Register opens a session and creates
 * one node per path; main calls it once and hands the connection to RegistrationKeeper, whose
 * thread then runs Check every two seconds. Want only sets an atomic flag, so a change takes
 * effect at the next check, on that thread.
 */
#include "registration.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <stop_token>
#include <thread>

#include "name_node.pb.h"

namespace tools::transfer_sink {

std::optional<corvane::zookeeper::ZkConn> Register(const Options& o, const std::string& ip, int port) {
  std::stop_source give_up;
  std::jthread timer([&give_up](std::stop_token done) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // The predicate is never true, so the wait ends only after ten seconds or on a stop request;
    // only the first case cancels the connection attempt.
    cv.wait_for(lock, done, std::chrono::seconds(10), [] { return false; });
    if (!done.stop_requested()) give_up.request_stop();
  });
  auto conn = corvane::zookeeper::initZkConn(o.zk, give_up.get_token());
  // Ends the timer once the attempt is over, so it does not run on while the nodes are created.
  timer.request_stop();
  if (!conn) {
    std::cerr << "transfer_sink: cannot connect to ZooKeeper at " << o.zk << ": " << conn.error() << "\n";
    return std::nullopt;
  }
  skywatch3::NameNodeContent record;
  record.set_ip(ip);
  record.set_port(static_cast<uint32_t>(port));
  const std::string data = record.SerializeAsString();
  for (const auto& path : o.register_paths) {
    const std::string node = path + "/" + ip + ":" + std::to_string(port);
    auto st = conn->CreateNode(node, data, /*ephemeral=*/true);
    if (!st) {
      std::cerr << "transfer_sink: cannot register " << node << ": " << st.error() << "\n";
      return std::nullopt;
    }
    std::cout << "registered " << node << std::endl;
  }
  return std::move(conn).value();
}

namespace {

// Needs at least one register path, which ParseArgs guarantees whenever --zk is given.
std::string FirstNode(const Options& o, int port) {
  return o.register_paths.front() + "/" + HostOf(o.listen) + ":" + std::to_string(port);
}

}  // namespace

RegistrationKeeper::RegistrationKeeper(const Options& o, int port, corvane::zookeeper::ZkConn first)
    : opts_(o), port_(port), conn_(std::move(first)) {
  thread_ = std::jthread([this](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // A timeout returns the predicate's false and so leads to a check; a stop request wakes the
    // wait early and ends the loop.
    while (!cv.wait_for(lock, stop, std::chrono::seconds(2), [] { return false; }) && !stop.stop_requested()) {
      Check();
    }
  });
}

RegistrationKeeper::~RegistrationKeeper() {
  thread_.request_stop();
  // The thread must be finished before conn_ is reset here, since Check uses it without a lock.
  if (thread_.joinable()) thread_.join();
  conn_.reset();
}

void RegistrationKeeper::Check() {
  if (!want_.load()) {
    if (conn_) {
      conn_.reset();
      std::cout << "deregistered" << std::endl;
    }
    return;
  }
  if (conn_ && conn_->GetNode(FirstNode(opts_, port_))) return;
  if (conn_) std::cout << "registration gone; registering again" << std::endl;
  conn_.reset();  // closes the old session, so its children cannot block the new ones
  // On failure conn_ stays empty, and the next check tries again.
  conn_ = Register(opts_, HostOf(opts_.listen), port_);
}

}  // namespace tools::transfer_sink

// transfer_sink: a stand-in transfer and heartbeat server for trying the agent out on one host.
// It accepts Transfer.Update, Transfer.StringUpdate and HeartBeater.HeartbeatAlive on a loopback
// address, prints one line per call and can append every accepted request as a JSON line.
// Failures and delays can be injected to watch the agent's retries and resend buffer at work.
// With --answers it answers HeartBeater.MinePlugins and HeartBeater.KernelLogConf from a JSON file
// (re-read when it changes); with --scripts it serves plugin scripts over HTTP from a directory.
// With --zk it registers itself in ZooKeeper as an ephemeral child of every --register path, so
// that agents discover it as they discover real servers; the children go when the sink stops.
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>

#include "control.h"
#include "corvane/log/log.h"
#include "corvane/log/logger.h"
#include "options.h"
#include "registration.h"
#include "script_server.h"
#include "services.h"
#include "sink_tls.h"

namespace ts = tools::transfer_sink;

namespace {

// Checked before anything listens: the sink is a loopback aid only.
bool AddressesOnLoopback(const ts::Options& o) {
  if (!ts::IsLoopbackListen(o.listen)) {
    std::cerr << "transfer_sink: refusing to listen on " << o.listen
              << ": give a loopback IP:PORT (127.0.0.0/8 or [::1])\n";
    return false;
  }
  if (!o.scripts.empty() && !ts::IsLoopbackListen(o.http)) {
    std::cerr << "transfer_sink: refusing to serve scripts on " << o.http
              << ": give a loopback IP:PORT (127.0.0.0/8 or [::1])\n";
    return false;
  }
  if (!o.zk.empty() && !ts::IsLoopbackServerList(o.zk)) {
    std::cerr << "transfer_sink: refusing ZooKeeper servers " << o.zk << ": give loopback IP:PORT entries\n";
    return false;
  }
  return true;
}

// Time left until the next whole second of the wall clock, when the per-second line is due.
timespec UntilNextSecond() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return timespec{0, 1000000000L - now.tv_nsec};
}

// Applies the control file's words; the keeper registers again once "deregister" is gone.
void ApplyControl(const ts::Options& o, ts::Sink& sink, std::optional<ts::RegistrationKeeper>& registration) {
  const auto words = ts::ReadControl(o.control);
  sink.SetUnavailable(words.unavailable);
  if (registration) registration->Want(!words.deregister);
}

// Until a stop signal: the per-second line and the control file, each second.
void ServeUntilStopped(const ts::Options& o, ts::Sink& sink, std::optional<ts::RegistrationKeeper>& registration,
                       const sigset_t& stop_signals) {
  while (true) {
    const timespec wait = UntilNextSecond();
    if (sigtimedwait(&stop_signals, nullptr, &wait) > 0) return;
    sink.counting().WriteSecond(std::time(nullptr) - 1);
    if (!o.control.empty()) ApplyControl(o, sink, registration);
  }
}

// Serves until a stop signal; every object it made is gone when it returns.
int Run(const ts::Options& o) {
  const auto opts = &o;
  // Block the stop signals before gRPC starts its threads so that only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ts::Sink sink(*opts);
  if (!sink.OpenOut()) {
    std::cerr << "transfer_sink: cannot open " << opts->out << "\n";
    return 1;
  }
  if (!sink.counting().Open(opts->stats, opts->hashes, opts->peers)) {
    std::cerr << "transfer_sink: cannot open the --stats, --hashes or --peers file\n";
    return 1;
  }
  ts::TransferService transfer(sink);
  ts::Answers answers(opts->answers);
  ts::HeartBeaterService heartbeater(sink, answers);

  std::string tls_error;
  auto creds = sink::SinkCredentials(opts->tls, &tls_error);
  if (!creds) {
    std::cerr << "transfer_sink: " << tls_error << "\n";
    return 2;
  }
  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(opts->listen, creds, &port);
  builder.RegisterService(&transfer);
  builder.RegisterService(&heartbeater);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) {
    std::cerr << "transfer_sink: cannot listen on " << opts->listen << "\n";
    return 1;
  }
  std::cout << "listening on " << opts->listen.substr(0, opts->listen.rfind(':')) << ":" << port << std::endl;

  std::optional<ts::ScriptServer> scripts;
  if (!opts->scripts.empty() && !scripts.emplace().Start(opts->scripts, opts->http)) return 1;

  std::optional<ts::RegistrationKeeper> registration;
  if (!opts->zk.empty()) {
    corvane::log::InitLogger(opts->log_dir, "transfer_sink_", ".log", 50, "INFO");
    auto first = ts::Register(*opts, ts::HostOf(opts->listen), port);
    if (!first) {
      server->Shutdown(std::chrono::system_clock::now());
      return 1;
    }
    registration.emplace(*opts, port, std::move(*first));
  }

  ServeUntilStopped(*opts, sink, registration, stop_signals);
  registration.reset();  // leave the name service before refusing calls
  server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  scripts.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto opts = ts::ParseArgs(argc, argv);
  if (!opts) {
    std::cerr << ts::kUsage;
    return 2;
  }
  if (!AddressesOnLoopback(*opts)) return 2;
  const int status = Run(*opts);
  // The output files are closed and the server is down, but gRPC's threads and the log writer
  // live on: the static destructors that returning from main runs must not free what they read.
  if (auto logger = corvane::log::Glogger()) logger->Flush();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

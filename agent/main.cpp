// Entry point: command line, then every subsystem in a fixed start-up order,
// then the wait for a termination signal.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "agent/boot/fatal_record.h"
#include "agent/boot/host_root.h"
#include "agent/boot/instance_lock.h"
#include "agent/boot/malloc_tuning.h"
#include "agent/boot/paths.h"
#include "agent/boot/reload_signal.h"
#include "agent/boot/signal_wait.h"
#include "agent/cache/receive_data.h"
#include "agent/cache/resend_read.h"
#include "agent/cache/stop_drain.h"
#include "agent/cgroup/cgroup.h"
#include "agent/cgroup/release_version.h"
#include "agent/config/config.h"
#include "agent/config/config_show.h"
#include "agent/config/local_ip.h"
#include "agent/config/plugin_trust.h"
#include "agent/cron/clean_log.h"
#include "agent/cron/collect.h"
#include "agent/cron/collect_once.h"
#include "agent/cron/data_history.h"
#include "agent/cron/heartbeat.h"
#include "agent/cron/supplier.h"
#include "agent/funcs/mappers.h"
#include "agent/funcs/push_update.h"
#include "agent/grpc/grpc_cache.h"
#include "agent/grpc/library_settings.h"
#include "agent/grpc/token.h"
#include "agent/grpc/transfer.h"
#include "agent/http/http_server.h"
#include "agent/klog/kernel_log.h"
#include "agent/model/transport.h"
#include "agent/ns/name_service.h"
#include "agent/stats/gauges.h"
#include "agent/status/status_mode.h"
#include "agent/toolkits/sys/proc_share.h"
#include "agent/toolkits/sys/sockets.h"
#include "common/base/clock.h"
#include "common/base/stderr_line.h"
#include "common/base/thread_name.h"
#include "corvane/common/options.h"
#include "corvane/log/log.h"
#include "corvane/log/logger.h"

namespace {

constexpr const char* kVersion = "2.3.2";

namespace config = agent::config;

// Main's one kind of task handle. Background tasks live as long as the
// process, which ends with _Exit, so none is ever joined; the delivery and
// collection tasks are stopped in order at the end.
using Tasks = std::vector<std::jthread>;

template <typename F>
std::jthread StartTask(const char* name, F&& f) {
  return std::jthread([name, f = std::forward<F>(f)]() mutable {
    common::SetThreadName(name);
    f();
  });
}

// The collector table without the collectors collector.disabled names.
agent::funcs::CollectorFns EnabledCollectors() {
  std::vector<std::string> unknown;
  auto fns = agent::funcs::EnabledCollectors(config::Config()->collector.disabled, &unknown);
  for (const auto& name : unknown) {
    common::Stderrf("[WARN][config][LoadConfig] collector.disabled: no collector named %s", name);
  }
  return fns;
}

// The kernel release (the disk I/O parser reads it, so it is recorded before
// any sampler starts), an empty kernel-log match list and the collector table.
void PrepareCollectors() {
  agent::cgroup::SetCGroupSwitch();
  agent::klog::InitKernelLogCollector();
  agent::funcs::BuildMappers(EnabledCollectors());
}

// -check: the configuration as start-up would take it, printed back.
int CheckMode(const std::string& path) {
  config::LoadConfigWarning(path);  // an invalid file ends here with status 1
  (void)EnabledCollectors();
  std::fputs(config::IndentedConfigJson(*config::Config()).c_str(), stdout);
  return 0;
}

// -once: every enabled collector once, printed as resend-format lines.
int OnceMode(const std::string& path) {
  config::LoadConfigWarning(path);
  corvane::log::DiscardLines();
  agent::stats::InitGauges();
  PrepareCollectors();
  agent::cron::CollectOnce(
      [](const std::string& line) { std::fputs((line + "\n").c_str(), stdout); },
      [](const std::string& name) { common::Stderrf("[WARN][main][once] collector %s returned no values", name); });
  std::fflush(stdout);
  return 0;
}

// One agent per resend and log directory: a second one would write the same
// files.
void LockOwnDirectories() {
  const auto cfg = config::Config();
  std::vector<std::string> warnings;
  const auto locked = agent::boot::LockDirectories(
      {cfg->resend.datadir, cfg->transfer.gray.empty() ? std::string() : cfg->resend.datadirgray, cfg->log.logdir},
      &warnings);
  for (const auto& w : warnings) common::Stderrf("[WARN][main][main] %s", w);
  if (!locked) {
    common::Stderrf("[ERROR][main][main] %s", locked.error());
    std::fflush(stderr);
    std::_Exit(1);
  }
}

// The first fetch of every list runs here and waits for ZooKeeper; an
// operator at the console sees why start-up does not go on.
void InitNameServiceWithProgress() {
  std::jthread waiting([zk = config::Config()->zk](std::stop_token st) {
    for (int waited = 10; common::SleepFor(std::chrono::seconds(10), st); waited += 10) {
      common::Stderrf("[INFO][main][main] waiting for ZooKeeper servers %s (%d s so far)", zk, waited);
    }
  });
  agent::ns::InitNameService();
}

void ResolveLocalIp(Tasks& background) {
  if (agent::boot::HasIPv4(config::Config()->ip)) return;
  common::Stderrf("[INFO][main][main] ip is not configured,resolve it");
  config::InitLocalIp(true);
  background.push_back(StartTask("local-ip", [] {
    common::SleepFor(std::chrono::seconds(600));
    config::InitLocalIp(false);
  }));
}

void StartConnectionPools(Tasks& background) {
  agent::grpc::CreateGrpcCaches();
  background.push_back(StartTask("pool-sweep", [] {
    agent::grpc::ClearExpireConns(
        {{&agent::grpc::GGrpcCache(), "transferns"}, {&agent::grpc::HbsGrpcCache(), "heartbeatns"}});
  }));
  // A server that leaves the registry is drained at the next watch event.
  static agent::grpc::LeftServerWatch transfer_left(agent::grpc::GGrpcCache(), "transferns");
  static agent::grpc::LeftServerWatch heartbeat_left(agent::grpc::HbsGrpcCache(), "heartbeatns");
}

// The metric queue, its consumer and the package timer.
Tasks StartQueue() {
  const auto cfg = config::Config();
  agent::cache::ReceiveDataCache =
      std::make_shared<agent::cache::ReceiveData>(static_cast<std::size_t>(cfg->package.queuelen));
  Tasks delivery;
  delivery.push_back(agent::cache::ReceiveDataCache->StoreMetricValue(cfg->package.queuelen));
  delivery.push_back(agent::cache::ReceiveDataCache->PackageDataTimer(cfg->package.frequency));
  return delivery;
}

void StartResendReaders(Tasks& delivery) {
  const auto cfg = config::Config();
  delivery.push_back(agent::cache::FillPointTimmer(cfg->resend.datadir));
  if (!cfg->transfer.gray.empty()) delivery.push_back(agent::cache::FillPointTimmer(cfg->resend.datadirgray));
}

// Either branch pauses 2 s first.
void ApplyCpuLimit() {
  if (agent::cgroup::CGroupSwitch) {
    (void)agent::cgroup::StartCGroup();
  } else {
    (void)agent::cgroup::DeleteCGroupsMountPoint();
  }
}

void Ticker() {
  for (uint64_t tick = 1;; ++tick) {
    corvane::log::INFOF("[main] ticker: %d\n", common::UnixSeconds());
    if (tick % 60 == 0) agent::boot::ReleaseFreeHeap();
    common::SleepFor(std::chrono::seconds(1));
  }
}

// The signal wait, then the orderly stop: collection ends, then sending, and
// what is still in memory goes to the resend buffer before the end. The bound
// is kept by the wall clock from the signal on: a machine starved of CPU may
// not finish the steps (or the log's last writes) in time, and a stop must
// not wait on them.
[[noreturn]] void WaitAndStop(Tasks collection, Tasks delivery) {
  const int signo = agent::boot::WaitStopSignal();
  const auto stop_began = std::chrono::steady_clock::now();
  constexpr std::chrono::milliseconds kStopBound{4500};
  const bool stopped = agent::cache::RunUntil(
      [&] {
        if (signo != 0) agent::boot::WriteStopLines(signo);
        agent::cache::StopAndDrain(agent::cache::ReceiveDataCache.get(), std::move(collection), std::move(delivery),
                                   stop_began, kStopBound);
        if (auto logger = corvane::log::Glogger()) logger->Flush();
      },
      stop_began + kStopBound);
  if (!stopped) {
    common::Stderrf("[main][stop] not done after %d ms: values and log lines not yet written are lost",
                    static_cast<long long>(kStopBound.count()));
  }
  common::Stderrf("[main] stopping agent ok");
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

// The test build compiles this file again under another entry name, behind a
// main of its own that only replaces the random source; the shipped binary
// has no such switch.
#ifndef SW_AGENT_ENTRY
#define SW_AGENT_ENTRY main
#endif

int SW_AGENT_ENTRY(int argc, char** argv) {
  agent::boot::IgnoreSigpipe();
  agent::grpc::TuneRpcLibrary();

  // 1. Command line.
  const std::string program = argc > 0 ? argv[0] : "agent";
  corvane::common::OptionSet options(program);
  std::string* cfg_path =
      options.String("c", agent::boot::DefaultConfigPath(program), "configuration file, json format");
  bool* show_version = options.Bool("v", false, "show version");
  bool* upload = options.Bool("u", false, "upload data");
  std::string* post_data = options.String("d", "", "post data");
  bool* check = options.Bool("check", false, "check the configuration, print it as JSON and exit");
  bool* once = options.Bool("once", false, "print every enabled collector's values once as JSON lines and exit");
  bool* status = options.Bool("status", false,
                              "report whether the agent running on this host delivers, and exit: 0 healthy, "
                              "1 degraded, 2 failing, 3 no agent answering");
  corvane::common::ProcessOptions(options, argc, argv);

  if (*show_version) {
    std::fputs((std::string(kVersion) + "\n").c_str(), stdout);
    return 0;
  }
  // Before anything reads /proc, /sys or /etc, in every mode.
  if (auto root = agent::boot::UseHostRoot(std::getenv(agent::boot::kHostRootVariable)); !root) {
    common::Stderrf("[ERROR][main][main] %s", root.error());
    return 1;
  } else if (!root->empty()) {
    common::Stderrf("[INFO][main][main] reading the host's files under %s", *root);
  }
  if (*check) return CheckMode(*cfg_path);
  if (*once) return OnceMode(*cfg_path);
  if (*status) return agent::status::StatusMode(*cfg_path);
  if (*upload) {
    config::LoadConfig(*cfg_path, false);
    agent::funcs::Update(*post_data);
  }

  // 2. Configuration, and the directories it names taken for this agent.
  config::LoadConfig(*cfg_path, true);
  agent::boot::TuneMalloc();
  agent::toolkits::sys::ShareProcessLists(true);
  agent::toolkits::sys::ShareSocketTables(true);
  LockOwnDirectories();

  // 3. Logger. SIGHUP reloads as the reload route does: a file that no longer
  // loads leaves the running configuration in place.
  config::StartLogger(*config::Config());
  agent::boot::WatchReloadSignal([] {
    if (auto st = config::ReloadConfig(false); !st) common::Stderrln(st.error().c_str());
  });
  agent::stats::InitGauges();
  agent::grpc::WarnEmptyToken();
  config::WarnUnauthenticatedPlugins(*config::Config());

  // 4. Name service.
  InitNameServiceWithProgress();

  // 5. Local address.
  Tasks background;
  ResolveLocalIp(background);

  // 6-7. Connection pools and their sweepers.
  StartConnectionPools(background);

  // 8. Metric queue, its consumer and the package timer.
  agent::model::InstallTransport(agent::grpc::GrpcTransport());
  Tasks delivery = StartQueue();
  // From here on memory may hold values: a stop signal waits for the orderly
  // stop below instead of ending the process where it stands.
  agent::boot::SubscribeStopSignals();

  // 9-10. Collector table and the samplers behind it.
  PrepareCollectors();
  background.push_back(StartTask("history", [] { agent::cron::InitDataHistory(); }));

  // 11. Resend readers.
  StartResendReaders(delivery);

  // 12. Heartbeat, log clean-up and the HTTP interface.
  background.push_back(StartTask("heartbeat", [] { agent::cron::UpdateHeartbeatAlive(); }));
  // Plugins, watch lists and kernel-log rules come from the heartbeat tier.
  background.push_back(StartTask("supplier", [] { agent::cron::UpdatePluginsAndConf(); }));
  background.push_back(StartTask("log-clean", [] { agent::cron::CleanLog({}); }));
  background.push_back(StartTask("http", [] { agent::http::StartHttp(); }));

  // 13. CPU limit.
  ApplyCpuLimit();

  // 14. Ticker.
  background.push_back(StartTask("ticker", Ticker));

  // 15. Collection tasks; they run until the process ends.
  Tasks collection = agent::cron::Collect();

  // 16. Started.
  std::fputs("[main] start agent success\n", stdout);
  std::fflush(stdout);
  corvane::log::INFOF("[main] start agent success, version %s", kVersion);

  // 17. Start-time record.
  agent::boot::catchFatalInfo(config::Config()->log.logdir);

  // 18-19. Signal wait and the orderly stop.
  WaitAndStop(std::move(collection), std::move(delivery));
}

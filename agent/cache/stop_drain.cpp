#include "agent/cache/stop_drain.h"

#include <future>
#include <memory>

#include "agent/config/config.h"
#include "agent/stats/counters.h"
#include "corvane/log/log.h"

namespace agent::cache {
namespace log = corvane::log;

bool JoinTasksUntil(std::vector<std::jthread> tasks, std::chrono::steady_clock::time_point deadline) {
  for (auto& t : tasks) t.request_stop();
  auto owned = std::make_shared<std::vector<std::jthread>>(std::move(tasks));
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  // The joiner owns the tasks: when the deadline passes it is left behind and
  // ends with the process.
  std::thread([owned, done] {
    for (auto& t : *owned) {
      if (t.joinable()) t.join();
    }
    done->set_value();
  }).detach();
  return ended.wait_until(deadline) == std::future_status::ready;
}

void StopAndDrain(ReceiveData* data, std::vector<std::jthread> collection, std::vector<std::jthread> delivery,
                  std::chrono::milliseconds budget) {
  const auto start = std::chrono::steady_clock::now();
  auto at = [&](int tenths) { return start + budget * tenths / 10; };
  if (!JoinTasksUntil(std::move(collection), at(4))) {
    log::WARNF("[main][stop] collection tasks still busy after %d ms, not waited for\n",
               static_cast<long long>((budget * 4 / 10).count()));
  }
  if (!JoinTasksUntil(std::move(delivery), at(8))) {
    log::WARNF("[main][stop] a send is still in progress after %d ms\n",
               static_cast<long long>((budget * 8 / 10).count()));
  }
  if (!data) return;
  const auto left = data->Drain(at(9));
  const auto cfg = config::Config();
  const int64_t collected = stats::BuiltInProcesNum.load();
  if (left.stored) {
    log::INFOF("[main][stop] %d values collected since start; %d still in memory written to the resend buffer %s\n",
               collected, left.values, cfg->resend.datadir);
  } else {
    log::INFOF("[main][stop] %d values collected since start; resend is off: %d still in memory dropped\n",
               collected, left.values);
  }
}

}  // namespace agent::cache

#include "agent/cache/stop_drain.h"

#include <fmt/printf.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>

#include "agent/cache/resend_lost.h"
#include "agent/config/config.h"
#include "agent/stats/counters.h"
#include "corvane/log/log.h"

namespace agent::cache {
namespace log = corvane::log;

bool RunUntil(std::function<void()> work, std::chrono::steady_clock::time_point deadline) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return ended.wait_until(deadline) == std::future_status::ready;
}

bool JoinTasksUntil(std::vector<std::jthread> tasks, std::chrono::steady_clock::time_point deadline) {
  for (auto& t : tasks) t.request_stop();
  // The joiner owns the tasks: when the deadline passes it is left behind and
  // ends with the process.
  auto owned = std::make_shared<std::vector<std::jthread>>(std::move(tasks));
  return RunUntil(
      [owned] {
        for (auto& t : *owned) {
          if (t.joinable()) t.join();
        }
      },
      deadline);
}

void StopAndDrain(ReceiveData* data, std::vector<std::jthread> collection, std::vector<std::jthread> delivery,
                  std::chrono::steady_clock::time_point began, std::chrono::milliseconds budget) {
  auto at = [&](int tenths) { return began + budget * tenths / 10; };
  if (!JoinTasksUntil(std::move(collection), at(4))) {
    log::WARNF("[main][stop] collection tasks still busy after %d ms, not waited for\n",
               static_cast<long long>((budget * 4 / 10).count()));
  }
  if (!JoinTasksUntil(std::move(delivery), at(8))) {
    log::WARNF("[main][stop] a send is still in progress after %d ms\n",
               static_cast<long long>((budget * 8 / 10).count()));
  }
  if (!data) {
    FlushLostReport();
    return;
  }
  const auto left = data->Drain(at(9));
  // Nothing more is written to the resend buffer: its pending count of values
  // lost to failed writes goes out now, not a minute after the process ended.
  FlushLostReport();
  const auto cfg = config::Config();
  // Read after the drain closed the intake: what a row counted but could not
  // put (a collector that returned too late, a put cut short) is lost.
  const int64_t collected = stats::BuiltInProcesNum.load();
  const int64_t lost = std::max<int64_t>(collected - data->Accepted(), 0);
  const std::string lost_text =
      lost > 0 ? fmt::sprintf("; %d lost (handed over after the stop closed the queue)", lost) : "";
  if (left.stored) {
    log::INFOF("[main][stop] %d values collected since start; %d still in memory written to the resend buffer %s%s\n",
               collected, left.values, cfg->resend.datadir, lost_text);
  } else {
    log::INFOF("[main][stop] %d values collected since start; resend is off: %d still in memory dropped%s\n", collected,
               left.values, lost_text);
  }
}

}  // namespace agent::cache

// Runs one plugin on its period in a task of its own: a random offset within
// the first period, then one run per tick; runs never overlap.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "agent/model/plugin_item.h"
#include "common/base/result.h"
#include "common/base/ticker.h"

namespace agent::plugins {

class PluginScheduler {
 public:
  using RunFn = std::function<void(const model::PluginItem&)>;

  // `run` defaults to PluginRun; the item's Frequency must be positive.
  explicit PluginScheduler(model::PluginItem item, RunFn run = {});
  // Stops the task (it ends on its own once a run in progress is over).
  ~PluginScheduler();
  PluginScheduler(const PluginScheduler&) = delete;
  PluginScheduler& operator=(const PluginScheduler&) = delete;

  // Starts the task; fails only when no thread could be started.
  common::Status Schedule();
  // Closes Quit: takes effect between runs.
  void Stop();

  const model::PluginItem& Plugin() const { return state_->Plugin; }
  bool Stopped() const { return state_->Quit.stop_requested(); }
  // Waits (in real time, up to `limit`) until the task has ended.
  bool WaitEnded(std::chrono::milliseconds limit) const;

 private:
  struct State {
    model::PluginItem Plugin;
    std::stop_source Quit;
    std::optional<common::Ticker> Ticker;
    RunFn run;
    std::atomic<bool> ended{false};
  };
  static void Task(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  bool started_ = false;
};

// Thread name of a plugin's task: "plugin-<id>", cut to 15 characters.
std::string PluginThreadName(int64_t id);

}  // namespace agent::plugins

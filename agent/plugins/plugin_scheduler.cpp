/*
 * Gives a plugin a detached thread that shares a reference-counted state block with the scheduler
 * object, so either may outlive the other. Schedule starts the thread once; the task sleeps its
 * offset and then calls the run function at each tick. Stop, which the destructor also calls, only
 * requests the end and does not wait, so a caller that needs the task gone uses WaitEnded.
 */
#include "agent/plugins/plugin_scheduler.h"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

#include "agent/plugins/plugin_run.h"
#include "common/base/clock.h"
#include "common/base/random.h"
#include "corvane/log/log.h"
#include "corvane/log/repeat_limiter.h"

namespace agent::plugins {

// Linux refuses a thread name longer than 15 characters plus the NUL, hence the cut: id 123456789
// gives "plugin-12345678".
std::string PluginThreadName(int64_t id) { return ("plugin-" + std::to_string(id)).substr(0, 15); }

PluginScheduler::PluginScheduler(model::PluginItem item, RunFn run) : state_(std::make_shared<State>()) {
  state_->Plugin = std::move(item);
  state_->run = run ? std::move(run) : RunFn(PluginRun);
}

PluginScheduler::~PluginScheduler() { Stop(); }

common::Status PluginScheduler::Schedule() {
  if (started_) return {};
  try {
    std::thread([state = state_] { Task(state); }).detach();
  } catch (const std::system_error& e) {
    // No thread exists to set this, and WaitEnded would otherwise wait out its whole limit.
    state_->ended = true;
    return common::Status::Error(e.what());
  }
  started_ = true;
  return {};
}

void PluginScheduler::Stop() { state_->Quit.request_stop(); }

// The flag is read before the deadline, so a zero limit still reports a task that has already
// ended.
bool PluginScheduler::WaitEnded(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!state_->ended.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void PluginScheduler::Task(const std::shared_ptr<State>& state) {
  pthread_setname_np(pthread_self(), PluginThreadName(state->Plugin.Id).c_str());
  const std::stop_token quit = state->Quit.get_token();
  const corvane::log::TaskRepeatLimit quiet_repeats;
  const int64_t frequency = state->Plugin.Frequency;
  const int64_t offset = common::RandInt(frequency);
  corvane::log::INFOF("[plugins][Schedule] srcipt: %s , offset:%d second\n", state->Plugin.ScriptName, offset);
  if (common::SleepFor(std::chrono::seconds(offset), quit)) {
    state->Ticker.emplace(std::chrono::seconds(frequency));
    while (state->Ticker->Wait(quit)) state->run(state->Plugin);
  }
  // Set after the loop is left, so this task has no run in progress and starts no other.
  state->ended = true;
}

}  // namespace agent::plugins

// The transport tests install: every send is recorded, then answered by the
// operation's answer function (success when none is set). Installed for the
// object's life; the empty transport, which fails every send, after it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "agent/model/transport.h"

namespace testsupport {

class FakeTransport {
 public:
  enum class Op { kUpdate, kUpdateGray, kStringUpdate, kUpload, kUploadGray };
  struct Sent {
    agent::model::MetricList values;  // numeric sends and uploads
    std::vector<agent::model::StringMetricValue> texts;
    int attempt = 0;
  };
  using Answer = std::function<common::Status(const Sent&)>;

  FakeTransport() { agent::model::InstallTransport(Make()); }
  ~FakeTransport() { agent::model::InstallTransport({}); }
  FakeTransport(const FakeTransport&) = delete;
  FakeTransport& operator=(const FakeTransport&) = delete;

  void SetAnswer(Op op, Answer answer) {
    std::lock_guard lk(mu_);
    answers_[Index(op)] = std::move(answer);
  }
  std::vector<Sent> SentBy(Op op) const {
    std::lock_guard lk(mu_);
    return sent_[Index(op)];
  }
  size_t Count(Op op) const {
    std::lock_guard lk(mu_);
    return sent_[Index(op)].size();
  }
  void Clear() {
    std::lock_guard lk(mu_);
    for (auto& s : sent_) s.clear();
  }

 private:
  static size_t Index(Op op) { return static_cast<size_t>(op); }

  // The answer runs outside the lock: a test's answer may block or reload.
  common::Status Record(Op op, Sent sent) {
    Answer answer;
    {
      std::lock_guard lk(mu_);
      sent_[Index(op)].push_back(sent);
      answer = answers_[Index(op)];
    }
    return answer ? answer(sent) : common::Status();
  }

  agent::model::Transport Make() {
    using agent::model::MetricList;
    using agent::model::UploadRequest;
    using agent::model::UploadResult;
    return {
        [this](const MetricList& v, int attempt) {
          return Record(Op::kUpdate, {v, {}, attempt});
        },
        [this](const MetricList& v) {
          return Record(Op::kUpdateGray, {v, {}, 0});
        },
        [this](const std::vector<agent::model::StringMetricValue>& t) {
          return Record(Op::kStringUpdate, {{}, t, 0});
        },
        [this](UploadRequest& r, int attempt) {
          return UploadResult{Record(Op::kUpload, {r.MetricValues, {}, attempt}), {}};
        },
        [this](UploadRequest& r, int attempt) {
          return UploadResult{Record(Op::kUploadGray, {r.MetricValues, {}, attempt}), {}};
        },
    };
  }

  mutable std::mutex mu_;
  std::array<Answer, 5> answers_;
  std::array<std::vector<Sent>, 5> sent_;
};

}  // namespace testsupport

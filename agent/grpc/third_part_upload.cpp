// ThirdPartUpload and ThirdPartGaryUpload: the two tiers differ only in where
// the server comes from, the answer's keys and whether failures carry a RetCode.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>

#include "agent/config/config.h"
#include "agent/config/config_check.h"
#include "agent/grpc/dial.h"
#include "agent/grpc/server_addr.h"
#include "agent/grpc/session_id.h"
#include "agent/grpc/third_part.h"
#include "agent/grpc/transfer_request.h"
#include "agent/grpc/wire_text.h"
#include "agent/stats/counters.h"
#include "corvane/log/log.h"
#include "skywatch3.grpc.pb.h"

namespace agent::grpc {
namespace {

namespace log = corvane::log;

// What sets one tier apart for Forward. The counters are references to the process-wide ones in
// stats, so both constants below write straight into the published numbers.
struct UploadTier {
  bool gray;
  const char* prefix;
  stats::Counter& success;
  stats::Counter& current_latency;
  stats::Counter& max_latency;
  stats::Counter& invalid_points;
};

const UploadTier kNormal{false, "[grpc][ThirdPartUpdate]", stats::ThirdPartSuccessNum,
                         stats::ThirdPartCurrentLatency, stats::ThirdPartMaxLatency, stats::ThirdPartInvalidPoints};
const UploadTier kGray{true, "[grpc][ThirdPartGaryUpload]", stats::ThirdPartGraySuccessNum,
                       stats::ThirdPartGrayCurrentLatency, stats::ThirdPartGrayMaxLatency,
                       stats::ThirdPartGrayInvalidPoints};

// The buffer is large enough for any input: 26 characters of fixed text, at most 20 for each
// number and the final zero make 67 of 96 bytes.
std::string PointsText(int64_t total, int64_t invalid) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "points total:%" PRId64 ",invalid num:%" PRId64, total, invalid);
  return buf;
}

// Sets the answer's Message (and, on the normal tier, its RetCode) and
// returns the failure the caller passes on.
model::UploadResult Refuse(const UploadTier& tier, model::UploadResult out, int64_t code, const std::string& message,
                    const std::string& error) {
  // Keys set earlier, such as Total, stay in the answer, so a refused upload still reports them.
  out.answer["Message"] = message;
  if (!tier.gray) out.answer["RetCode"] = code;
  out.status = common::Status::Error(error);
  return out;
}

// The configured transfer address applies to the normal tier only; the gray tier asks the name
// service each time.
std::optional<std::string> ServerAddr(const UploadTier& tier, const config::GlobalConfig& cfg) {
  if (tier.gray) return NameServiceAddr("transfergray", "[grpc][ThirdPartGaryUpload] get transfer addr from zk failed");
  return TransferAddr(cfg.transfer.addr, "[grpc][ThirdPartUpdate] get transfer addr from zk failed:");
}

// The whole upload for either tier: start the answer, find and dial a server, complete the
// request, call, then judge the reply by its count of invalid points. Failures leave through
// Refuse, each step with its own RetCode, which only the normal tier puts in the answer.
model::UploadResult Forward(const UploadTier& tier, model::UploadRequest& request, int retry) {
  const auto cfg = config::Config();
  const auto n = static_cast<int64_t>(request.MetricValues.size());
  model::UploadResult out;
  auto& answer = out.answer;
  answer["Total"] = n;
  // The tiers spell their keys differently (SessionID and SessionId) and start with a different
  // count. The id is entered before an empty one is replaced further down, so the answer has it as
  // it came in.
  if (tier.gray) {
    answer["Invalid"] = int64_t{0};
    answer["SessionID"] = request.SessionId;
  } else {
    answer["Valid"] = int64_t{0};
    answer["SessionId"] = request.SessionId;
  }
  // Nothing is sent for an empty upload. The status keeps its default, so the outcome shows only
  // in Message and, on the normal tier, RetCode.
  if (n == 0) {
    answer["Message"] = std::string("empty point");
    if (!tier.gray) answer["RetCode"] = int64_t{110104};
    return out;
  }

  const auto addr = ServerAddr(tier, *cfg);
  if (!addr) {
    return Refuse(tier, std::move(out), 110105, "get transfer addr from zk failed",
                  tier.gray ? "get UpdateGary addr from zk failed" : "get transfer addr from zk failed");
  }
  // The gray tier is dialled with the transfer tier's TLS settings too.
  auto channel = DialOneOff(*addr, Tier::kTransfer);
  if (!channel) {
    log::ERRORF("%s connection to transfer %s failed: %s", tier.prefix, *addr, channel.error());
    return Refuse(tier, std::move(out), 110106, channel.error(), channel.error());
  }
  ::grpc::ClientContext ctx;
  // The clock starts here, so building and logging the request below use up part of the timeout.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(config::TransferTimeout(*cfg)));

  // Reached only once dialling has worked; an earlier failure leaves the caller's request
  // unchanged.
  if (request.Ip.empty()) request.Ip = cfg->ip;
  if (request.SessionId.empty()) request.SessionId = NewSessionId();
  // The producer must bring its own token; the agent's configured one is not used in its place.
  if (request.Token.empty()) {
    log::ERRORF("%s Third part request token is empty", tier.prefix);
    const std::string text = "Third part request token is empty";
    return Refuse(tier, std::move(out), 110107, text, text);
  }

  skywatch3::TransferRequest req;
  req.set_sessionid(request.SessionId);
  req.set_ip(request.Ip);
  appendMetricValues(&req, request.MetricValues);
  if (retry == 0 && log::Enabled(log::kInfo)) {
    log::INFOF("%s request to transfer: %s,body: %s", tier.prefix, *addr, transferRequestText(req));
  }
  // Added after the log line above, so the producer's token stays out of the logged body.
  req.set_token(request.Token);

  skywatch3::TransferResponse resp;
  // Both tiers use the same Update method; only the channel decides which one receives it.
  const auto status = skywatch3::Transfer::NewStub(*channel)->Update(&ctx, req, &resp);
  if (!status.ok()) {
    const std::string err = statusText(status);
    log::ERRORF("%s sender to transfer: %s failed: %s", tier.prefix, *addr, err);
    return Refuse(tier, std::move(out), 110108, err, err);
  }
  // Adds every point of a call that came back OK, before the invalid ones are looked at. Relaxed
  // order is enough because no other data is published through these counters.
  tier.success.fetch_add(n, std::memory_order_relaxed);
  tier.current_latency.store(resp.latency(), std::memory_order_relaxed);
  stats::RaiseMax(tier.max_latency, resp.latency());
  if (log::Enabled(log::kInfo)) {
    log::INFOF("%s response from transfer: %s,body: %s", tier.prefix, *addr, transferResponseJson(resp));
  }

  // With no invalid points all n count as valid, and the answer gets no Message.
  if (resp.invalid() < 1) {
    answer["Valid"] = n;
    return out;
  }
  // Overwrites the last value instead of adding to it, and is not touched by a reply without
  // invalid points.
  tier.invalid_points.store(resp.invalid(), std::memory_order_relaxed);
  answer["Invalid"] = resp.invalid();
  // All points rejected counts as a failure: 5 sent and 5 invalid give "points total:5,invalid
  // num:5" with code 110109. The total is the server's on the gray tier and n on the normal one.
  if (resp.invalid() == n) {
    const std::string text = PointsText(tier.gray ? resp.total() : n, resp.invalid());
    return Refuse(tier, std::move(out), 110109, text, text);
  }
  // A partly rejected upload is no failure: with 10 sent and 3 invalid, Valid is 7, Invalid is 3
  // and the status keeps its default.
  answer["Valid"] = n - resp.invalid();
  answer["Message"] = PointsText(resp.total(), resp.invalid());
  return out;
}

}  // namespace

model::UploadResult ThirdPartUpload(model::UploadRequest& request, int retry) { return Forward(kNormal, request, retry); }

model::UploadResult ThirdPartGaryUpload(model::UploadRequest& request, int retry) { return Forward(kGray, request, retry); }

}  // namespace agent::grpc

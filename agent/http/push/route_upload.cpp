/*
 * Handles the upload route: decodes one transfer request, checks its values, forwards it to the
 * normal servers and then to the gray ones if configured. The JSON answer is built up in a map
 * along the way, and each failure ends the request with status 400 and adds one to a failure
 * counter. Those counters count requests, not values.
 */
#include <httplib.h>

#include <variant>

#include "agent/config/config.h"
#include "agent/http/push/push_decode.h"
#include "agent/http/push/upload_checks.h"
#include "agent/http/server/json_out.h"
#include "agent/http/push/push_routes.h"
#include "agent/model/transport.h"
#include "agent/stats/counters.h"
#include "common/base/log_excerpt.h"
#include "corvane/log/log.h"

namespace agent::http {
namespace {

std::string AnswerJson(const model::UploadAnswer& answer) {
  JsonObject out;
  for (const auto& [key, value] : answer) {
    // An answer value is either an integer or a string; the type held decides whether it is
    // written as a JSON number or as text.
    if (const auto* n = std::get_if<int64_t>(&value)) {
      out.Int(key, *n);
    } else {
      out.Text(key, std::get<std::string>(value));
    }
  }
  return out.Done();
}

void Answer(httplib::Response& res, int status, const model::UploadAnswer& answer) {
  res.status = status;
  res.set_content(AnswerJson(answer), kJsonType);
}

// Takes the answer by value and adds to it, so whatever the caller has already filled in, such as
// Total and SessionId, goes out with the refusal.
void Refuse(httplib::Response& res, model::UploadAnswer answer, int64_t code, std::string_view message) {
  answer["Message"] = std::string(message);
  answer["RetCode"] = code;
  stats::ThirdPartFailedNum.fetch_add(1, std::memory_order_relaxed);
  Answer(res, 400, answer);
}

}  // namespace

void Upload(const httplib::Request& req, httplib::Response& res) {
  // A body the library could not read never reaches a handler: it closes the
  // connection itself, so "Error data" (110101) has no path here.
  auto decoded = DecodeUploadBody(req.body);
  if (!decoded) {
    corvane::log::ERRORF("[http][Upload] Invalid data Format: %s", common::LogExcerpt(decoded.error()));
    return Refuse(res, {}, 110102, "Invalid data Format");
  }
  model::UploadRequest request = std::move(*decoded);
  model::UploadAnswer answer;
  // Filled in before the checks so that a refused value is still reported with the size and
  // session of its request.
  answer["Total"] = static_cast<int64_t>(request.MetricValues.size());
  answer["SessionId"] = request.SessionId;
  for (const auto& v : request.MetricValues) {
    // The first refused value ends the request, and none of its values are forwarded.
    if (const auto refusal = CheckUploadValue(*v); refusal.RetCode != 0) {
      return Refuse(res, std::move(answer), refusal.RetCode, refusal.Message);
    }
  }

  const auto senders = model::CurrentTransport();
  // On failure the transport's own answer is returned in place of the one built here; on success
  // the local one is used.
  if (auto normal = senders->upload(request, 0); !normal.status.ok()) {
    stats::ThirdPartFailedNum.fetch_add(1, std::memory_order_relaxed);
    return Answer(res, 400, normal.answer);
  }
  if (!config::Config()->transfer.gray.empty()) {
    // Reached only after the normal upload succeeded; a failure here has its own counter.
    if (auto gray = senders->upload_gray(request, 0); !gray.status.ok()) {
      stats::ThirdPartGrayFailedNum.fetch_add(1, std::memory_order_relaxed);
      return Answer(res, 400, gray.answer);
    }
  }
  answer["Message"] = std::string("ok");
  answer["RetCode"] = int64_t{0};
  Answer(res, 200, answer);
}

}  // namespace agent::http

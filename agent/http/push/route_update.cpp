/*
 * Handles the update route: decodes the body, checks the values, and hands the list to the current
 * transport. Nothing is sent until all checks have passed, and the first failure decides the 400
 * answer. Numeric lists go to the normal servers and then, if any are configured, to the gray
 * ones; text lists have a single send.
 */
#include <httplib.h>

#include <type_traits>

#include "agent/config/config.h"
#include "agent/http/push/push_decode.h"
#include "agent/http/push/push_routes.h"
#include "agent/model/transport.h"
#include "common/base/log_excerpt.h"
#include "corvane/log/log.h"

namespace agent::http {
namespace {

void Answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, kTextType);
}

template <typename List>
bool HasEmptyMetricOrEndpoint(const List& values) {
  for (const auto& v : values) {
    // The numeric list holds pointers and the text list holds records. The branch must be resolved
    // at compile time, because `v->` would not compile for a plain record. The pointers need no
    // null test, since the decoder makes a record for each entry, null ones included.
    if constexpr (std::is_same_v<typename List::value_type, model::MetricValuePtr>) {
      if (v->Metric.empty() || v->Endpoint.empty()) return true;
    } else {
      if (v.Metric.empty() || v.Endpoint.empty()) return true;
    }
  }
  return false;
}

}  // namespace

void Update(const httplib::Request& req, httplib::Response& res) {
  using Outcome = PushBody::Outcome;
  const PushBody body = DecodePushBody(req.body);
  switch (body.outcome) {
    case Outcome::kBadType:
      corvane::log::ERRORF("[http][Update] value type is not int64 or string %s", common::LogExcerpt(req.body));
      return Answer(res, 400, "value type is not float64 or string");
    case Outcome::kMixedValues:
      corvane::log::ERRORF("[http][Update] value type is not unique %s", common::LogExcerpt(req.body));
      return Answer(res, 400, "value type is not unique,valid is float64 or string");
    case Outcome::kNumeric:
    case Outcome::kText:
      break;
  }
  const bool text = body.outcome == Outcome::kText;
  // Only the list that matches the outcome is filled. One bad value refuses the whole batch, while
  // an empty list passes here.
  if (text ? HasEmptyMetricOrEndpoint(body.text) : HasEmptyMetricOrEndpoint(body.numeric)) {
    return Answer(res, 400, "metric and endpoint is null");
  }
  // The wire's strings must be UTF-8: a server would refuse the whole batch.
  if (!IsValidUtf8(req.body)) return Answer(res, 400, "value is not valid UTF-8");

  // An empty list sends nothing and succeeds.
  if (body.text.empty() && body.numeric.empty()) return Answer(res, 200, "success");
  const auto senders = model::CurrentTransport();
  if (text) {
    if (auto st = senders->string_update(body.text); !st) return Answer(res, 400, st.error());
  } else {
    if (auto st = senders->update(body.numeric, 0); !st) return Answer(res, 400, st.error());
    // The gray send comes after the normal one has succeeded, so a 400 from here does not mean
    // that nothing was sent.
    if (!config::Config()->transfer.gray.empty()) {
      if (auto st = senders->update_gray(body.numeric); !st) return Answer(res, 400, st.error());
    }
  }
  Answer(res, 200, "success");
}

}  // namespace agent::http

/*
 * Fills a numeric transfer request with a new session id, the given ip and one record for each
 * value, in list order. Records are added to those the request already holds, so a reused request
 * has to be cleared first.
 */
#include "agent/grpc/transfer_request.h"

#include "agent/grpc/session_id.h"
#include "skywatch3.pb.h"

namespace agent::grpc {

void fillTransferRequest(skywatch3::TransferRequest* req, const std::string& ip, const model::MetricList& values) {
  req->set_sessionid(NewSessionId());
  req->set_ip(ip);
  appendMetricValues(req, values);
}

void appendMetricValues(skywatch3::TransferRequest* req, const model::MetricList& values) {
  auto* out = req->mutable_metricvalues();
  out->Reserve(static_cast<int>(values.size()));
  for (const auto& v : values) {
    auto* m = out->Add();
    m->set_metric(v->Metric);
    m->set_endpoint(v->Endpoint);
    m->set_tags(v->Tags);
    m->set_value(v->Value);
    m->set_timestamp(v->Timestamp);
    m->set_metrictype(v->MetricType);
    m->set_frequency(v->Frequency);
  }
}

}  // namespace agent::grpc

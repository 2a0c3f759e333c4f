// What the delivery side holds right now, as metric families for the metrics
// route: queue fill, values dropped, resend backlog and last success per tier.
#pragma once

#include <vector>

namespace prometheus {
struct MetricFamily;
}

namespace agent::cache {

class ReceiveData;

// `queue` may be null (queue not created yet: its families report 0).
std::vector<prometheus::MetricFamily> DeliveryFamilies(const ReceiveData* queue);

}  // namespace agent::cache

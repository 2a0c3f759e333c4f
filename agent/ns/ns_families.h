// What the agent knows of the name service, as metric families for the
// metrics route: the ZooKeeper session and the servers listed per tier.
#pragma once

#include <vector>

namespace prometheus {
struct MetricFamily;
}

namespace agent::ns {

std::vector<prometheus::MetricFamily> NameServiceFamilies();

}  // namespace agent::ns

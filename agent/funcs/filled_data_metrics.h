// The resend buffer's volume on disk.
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

CollectResult FilledDataMetrics();

}  // namespace agent::funcs

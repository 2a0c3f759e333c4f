// CPU percentages per CPU line and for the host, from the sampled /proc/stat history.
#pragma once

#include "agent/funcs/collector.h"

namespace agent::funcs {

// Ten percentages per CPU line ("cpu", "cpu0", ...; tag cpu=<line>) and four
// counts of CPUs with a high soft-interrupt share. Empty until the history
// holds two samples; a CPU with a NaN value is left out and logged.
CollectResult CpuMetrics();

}  // namespace agent::funcs

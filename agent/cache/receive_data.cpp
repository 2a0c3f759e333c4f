#include "agent/cache/receive_data.h"

namespace agent::cache {
std::shared_ptr<ReceiveData> ReceiveDataCache;
}  // namespace agent::cache

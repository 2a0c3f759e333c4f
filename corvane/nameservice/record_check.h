// Whether a server's record can be dialled as it stands: a port in 1-65535
// and an address that is a plain IPv4 or IPv6 address or a host name (no
// scheme, no port, no brackets, nothing else).
#pragma once

#include <string>

#include "common/base/result.h"
#include "corvane/nameservice/name_container.h"

namespace corvane::nameservice {

// Why the record cannot be used; OK when it can.
common::Status CheckNameNode(const NameNodeContent& record);

// CheckNameNode, with one WARN line per bad record: a record at `path` that
// was refused once is not reported again on later reads while it stays the
// same.
bool UsableNameNode(const std::string& path, const NameNodeContent& record);

}  // namespace corvane::nameservice

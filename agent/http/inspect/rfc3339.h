// Times as the routes write them: RFC 3339 in the local zone.
#pragma once

#include <string>

#include "common/base/clock.h"

namespace agent::http {

// "2026-12-15T21:19:25.25+01:00": the fraction only when there is one, its
// trailing zeros dropped; "Z" for a zero offset.
std::string Rfc3339Local(common::SysTime t);

}  // namespace agent::http

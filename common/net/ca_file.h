// A file of trusted certificates (PEM) that the agent checks servers against.
#pragma once

#include <string>

#include "common/base/result.h"

namespace common::net {

// Ok when `path` can be read and holds at least one PEM certificate, every
// one of them well formed; otherwise why not.
Status CheckCaFile(const std::string& path);

}  // namespace common::net

// Script names arrive from the network and become paths that are executed:
// only a plain file name inside the plugin directory is accepted.
#pragma once

#include <string_view>

#include "common/base/result.h"

namespace agent::plugins {

// Refuses an empty or absolute name, one holding "/" or "..", or a NUL byte.
common::Status CheckScriptName(std::string_view name);

}  // namespace agent::plugins

// Parsers log what they pass over; at fuzzing rates that would be gigabytes
// of lines. Only fatal lines are kept (the log folder is made in the current
// directory, which fuzz/run.sh points at a scratch folder).
#pragma once

#include "corvane/log/log.h"
#include "corvane/log/logger.h"

inline void QuietLog() {
  corvane::log::SetLogLevel("ERROR");
  corvane::log::Glogger()->SetOutputLevel(corvane::log::kFatal);
}

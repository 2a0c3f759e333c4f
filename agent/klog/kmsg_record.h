// Records of the kernel's log device (/dev/kmsg): one record per read,
// "priority,sequence,microseconds,flags[,...];message" then continuation
// lines " KEY=value".
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "agent/klog/file_follower.h"
#include "agent/klog/klog_line.h"
#include "common/base/result.h"

namespace agent::klog {

// The record as a kernel line: time = `boot_time` + the record's whole
// seconds, message = the text up to the first line end. Nothing for a record
// whose prefix is malformed.
std::optional<klogInfo> ParseKmsgRecord(std::string_view record, int64_t boot_time);

// Reads records from `path` (the oldest one still kept first, then each new
// one as it comes) and hands each to `on_record` until `st` stops it. Records
// overwritten before they were read are skipped with one WARN line. Fails at
// once when the device cannot be opened.
common::Status FollowKmsg(const std::string& path, std::stop_token st, const LineFn& on_record);

}  // namespace agent::klog

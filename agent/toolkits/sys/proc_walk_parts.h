// The pieces every walk of /proc shares: which entries are processes, reading
// a process's file whole, the joined command line, user names, and the
// host-wide facts a walk starts from.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agent/toolkits/sys/proc_list.h"
#include "common/base/result.h"

namespace agent::toolkits::sys::walk {

// True for a /proc entry naming a process (digits, no leading zero).
bool IsPidName(const char* name);
// Reads `rel` under directory `dir_fd` whole into `buf`; false when it cannot
// be opened or read (the process has ended, or the file is not readable).
bool ReadAt(int dir_fd, const char* rel, std::string& buf);
// Arguments of a cmdline file joined by blanks (trailing NULs dropped); line
// feeds inside arguments become blanks too, as the process list shows them.
std::string JoinArgs(std::string_view raw);
// The user name as the list prints it, numeric when unnamed, cut to 7 + "+"
// past 8; `cache` keeps the names looked up in one walk.
std::string UserText(uint32_t uid, std::unordered_map<uint32_t, std::string>& cache);
// The per-mille figure the list prints as %MEM.
uint64_t MemPerMille(uint64_t rss_kib, uint64_t total_kib);
// Stamps `list`, reads the host-wide facts every walk needs and opens /proc.
common::Result<DIR*> BeginWalk(ProcList& list);

}  // namespace agent::toolkits::sys::walk

// Start-up helpers of the entry point: the default configuration path and the
// IPv4 pattern that decides whether `ip` is configured.
#pragma once

#include <string>

namespace agent::boot {

// Lexical clean of a slash-separated path ("" becomes ".").
std::string CleanPath(const std::string& path);
// Everything but the last element, cleaned ("agent" gives ".").
std::string DirName(const std::string& path);
// `a` joined with `b` by one "/", cleaned.
std::string JoinPath(const std::string& a, const std::string& b);

// The program path with its last element removed twice, made absolute, plus
// "/etc/cfg.json"; "etc/cfg.json" when the current directory is unknown.
std::string DefaultConfigPath(const std::string& program_path);

// True when any part of `text` looks like a dotted IPv4 address.
bool HasIPv4(const std::string& text);

}  // namespace agent::boot

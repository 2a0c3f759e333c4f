/*
 * Reads the transfer token from its own file into the configuration, and lists the secret files
 * that group or others may read. The warnings rest on permission bits alone; no file is opened for
 * them. The caller must say whether the configuration file holds a token, because after
 * ApplyTokenFile transfer.token no longer shows where it came from.
 */
#include "agent/config/secret_files.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "common/file/file.h"

namespace agent::config {
namespace {

// Only read permission counts: mode 0640 is reported, 0620 is not.
constexpr mode_t kReadableByOthers = S_IRGRP | S_IROTH;

// The permission bits of `path` when group or others may read it.
std::optional<mode_t> ReadableByOthers(const std::string& path) {
  struct stat st {};
  // A file that cannot be examined gives no warning.
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & kReadableByOthers) == 0) return std::nullopt;
  // Drops the file type bits: a regular file's 0100644 becomes 0644, as chmod would write it.
  return st.st_mode & 07777;
}

}  // namespace

common::Result<std::string> ReadTokenFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return common::Status::Error(path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return common::Status::Error(path + " is a directory, not a file holding the token");
  auto text = common::file::ToString(path);
  if (!text) return common::Status::Error(text.error());  // names the path and the reason only
  std::string token = std::move(text).value();
  // The newline must go first to uncover the "\r" of a "\r\n" ending. Only one line end is
  // removed: "abc\n\n" keeps its first newline.
  if (!token.empty() && token.back() == '\n') token.pop_back();
  if (!token.empty() && token.back() == '\r') token.pop_back();
  if (token.empty()) return common::Status::Error(path + " holds no token");
  return token;
}

common::Status ApplyTokenFile(GlobalConfig& cfg) {
  // Without a token file, a token given directly in the configuration stays in force.
  if (cfg.transfer.token_file.empty()) return {};
  auto token = ReadTokenFile(cfg.transfer.token_file);
  if (!token) return common::Status::Error("transfer.token_file: " + token.error());
  // Reached only after a successful read, so a failure leaves the earlier token in place.
  cfg.transfer.token = std::move(token).value();
  return {};
}

std::vector<std::string> ReadableSecretWarnings(const GlobalConfig& cfg, const std::string& config_path,
                                                bool holds_token) {
  std::vector<std::string> out;
  if (holds_token) {
    if (auto mode = ReadableByOthers(config_path)) {
      out.push_back(
          fmt::format("configuration file {} holds transfer.token and is readable by group or others (mode {:04o}): "
                      "chmod 0600 {}, or move the token to a file named by transfer.token_file",
                      config_path, *mode, config_path));
    }
  }
  const std::string& token_file = cfg.transfer.token_file;
  if (!token_file.empty()) {
    if (auto mode = ReadableByOthers(token_file)) {
      out.push_back(fmt::format("transfer.token_file {} is readable by group or others (mode {:04o}): chmod 0600 {}",
                                token_file, *mode, token_file));
    }
  }
  return out;
}

}  // namespace agent::config

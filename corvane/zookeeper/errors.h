// Error values of the ZooKeeper wrapper. Results carry only text, so callers
// recognise an error by comparing its text with these.
#pragma once

#include <string>
#include <string_view>

namespace corvane::zookeeper {

inline constexpr std::string_view ErrInvalidServers = "invalid connect string";
inline constexpr std::string_view ErrConnect = "can not connect remote servers";
inline constexpr std::string_view ErrInvalidPath = "Invalid Path";
inline constexpr std::string_view ErrAuthFailed = "credentials refused (AuthFailed)";
// Prefix of every error that means the session cannot serve the request now
// (connection lost, session expired or closed, request timed out); a fresh
// connection may succeed where this one failed.
inline constexpr std::string_view ErrConnectionClosed = "connection closed";

// Text of a C client return code: "connection closed: <reason>" for the codes
// above, else the client's own description.
std::string ErrorText(int rc);
bool IsConnectionClosed(std::string_view error);

}  // namespace corvane::zookeeper

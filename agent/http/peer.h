// Who may use the administrative routes.
#pragma once

#include <string_view>

namespace agent::http {

// True for 127.0.0.0/8, ::1 and IPv4-mapped loopback (::ffff:127.x.y.z).
bool IsLoopbackPeer(std::string_view addr);

// Administrative routes are open to loopback peers, and to every peer when
// `remote_admin` is set.
inline bool AdminAllowed(std::string_view addr, bool remote_admin) { return remote_admin || IsLoopbackPeer(addr); }

}  // namespace agent::http

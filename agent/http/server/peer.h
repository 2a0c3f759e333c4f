// Who may use the administrative routes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace agent::http {

// True for 127.0.0.0/8, ::1 and IPv4-mapped loopback (::ffff:127.x.y.z).
bool IsLoopbackPeer(std::string_view addr);

// True when `addr` is one of this host's own addresses: an interface's
// address or the configured `ip`. A program on the host that talks to the
// host listener comes from one of them.
bool IsOwnAddress(std::string_view addr);

// Administrative routes are open to peers on this host, and to every peer
// when `remote_admin` is set.
bool AdminAllowed(std::string_view addr, bool remote_admin);

// Lists the host's interface addresses for IsOwnAddress; tests put a fixed
// list here. nullptr restores the interfaces' own list.
using AddressLister = std::function<std::vector<std::string>()>;
void SetAddressLister(AddressLister lister);

}  // namespace agent::http

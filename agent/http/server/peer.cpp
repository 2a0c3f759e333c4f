/*
 * Decides whether a peer, given by its address text, may act as admin: anyone when remote admin is
 * on, otherwise just this machine itself. Addresses are compared as 16-byte keys, so the plain and
 * the IPv4-mapped spelling of one address match. The configured address is tried before a
 * process-wide, mutex-guarded cache of the interfaces' addresses.
 */
#include "agent/http/server/peer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "agent/config/config.h"
#include "common/base/clock.h"

namespace agent::http {
namespace {

using Key = std::array<unsigned char, 16>;

// An address as IPv6 bytes (IPv4 as ::ffff:a.b.c.d), without a zone suffix.
std::optional<Key> KeyOf(std::string_view addr) {
  // Without a '%' find gives npos and the whole text is kept; "fe80::1%eth0" becomes "fe80::1",
  // since inet_pton takes no zone.
  std::string text(addr.substr(0, addr.find('%')));
  Key key{};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    key[10] = key[11] = 0xff;
    std::memcpy(&key[12], &v4, 4);
    return key;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(key.data(), &v6, 16);
    return key;
  }
  return std::nullopt;
}

std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // getifaddrs also lists interfaces that have no address.
    if (i->ifa_addr == nullptr) continue;
    const int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char host[NI_MAXHOST];
    const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    if (getnameinfo(i->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) out.emplace_back(host);
  }
  freeifaddrs(list);
  return out;
}

// The interfaces' addresses, listed again when a peer is not among them and
// the list is a second old (so a flood of strangers costs one listing a
// second), and at least every half minute.
class OwnAddresses {
 public:
  bool Contains(const Key& key) {
    std::lock_guard lk(mu_);
    const auto now = common::Now();
    // Looked up in the old list first, as the answer sets the age allowed: at 5 seconds a known
    // peer is accepted from the cache, while an unknown one causes a new listing.
    const bool known = keys_.count(key) > 0;
    const auto age = now - listed_;
    // A clock set back makes the list stale, not fresh for ever.
    if (listed_once_ && age >= decltype(age)::zero() && age < (known ? kMaxAge : kMissRelist)) return known;
    Relist(now);
    return keys_.count(key) > 0;
  }

  void SetLister(AddressLister lister) {
    std::lock_guard lk(mu_);
    lister_ = std::move(lister);
    // Makes the next Contains list again, whatever the age of the old keys.
    listed_once_ = false;
  }

 private:
  static constexpr auto kMissRelist = std::chrono::seconds(1);
  static constexpr auto kMaxAge = std::chrono::seconds(30);

  void Relist(common::SysTime now) {
    keys_.clear();
    // Entries that do not parse are dropped.
    for (const auto& a : lister_ ? lister_() : InterfaceAddresses()) {
      if (auto k = KeyOf(a)) keys_.insert(*k);
    }
    listed_ = now;
    listed_once_ = true;
  }

  std::mutex mu_;
  AddressLister lister_;
  std::set<Key> keys_;
  common::SysTime listed_{};
  bool listed_once_ = false;
};

OwnAddresses& Own() {
  static OwnAddresses own;
  return own;
}

}  // namespace

bool IsLoopbackPeer(std::string_view addr) {
  const std::string text(addr);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // The loopback macro matches ::1 alone; byte 12 holds the first IPv4 octet of a mapped
    // address.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool IsOwnAddress(std::string_view addr) {
  const auto key = KeyOf(addr);
  if (!key) return false;
  // A configured value that is no numeric address yields no key and falls through to the
  // interfaces.
  if (const auto ip = KeyOf(config::Config()->ip); ip && *ip == *key) return true;
  return Own().Contains(*key);
}

bool AdminAllowed(std::string_view addr, bool remote_admin) {
  return remote_admin || IsLoopbackPeer(addr) || IsOwnAddress(addr);
}

void SetAddressLister(AddressLister lister) { Own().SetLister(std::move(lister)); }

}  // namespace agent::http

#include "agent/toolkits/sys/sock_diag.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "common/file/unique_fd.h"

namespace agent::toolkits::sys {
namespace {

// TCP states 1 (established) to 11 (closing), as the /proc tables hold them;
// newer kernels dump bound-only sockets when bit 13 is asked for.
constexpr uint32_t kTableStates = 0xFFE;

common::Failure Errno(const char* what, int err) {
  return common::Status::Error(std::string("netlink ") + what + ": " + std::strerror(err));
}

}  // namespace

common::Result<std::vector<SockEntry>> DumpTcpSockets() {
  const common::file::UniqueFd sock(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_INET_DIAG));
  if (!sock.valid()) return Errno("socket", errno);
  // A dump answers at once; the limit only keeps a collector from hanging.
  const timeval limit{3, 0};
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr hdr;
    inet_diag_req req;
  } request{};
  constexpr uint32_t kSeq = 1;
  request.hdr.nlmsg_len = sizeof request;
  request.hdr.nlmsg_type = TCPDIAG_GETSOCK;
  request.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.hdr.nlmsg_seq = kSeq;
  request.req.idiag_family = AF_INET;  // this request form dumps IPv6 too
  request.req.idiag_states = kTableStates;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(sock.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return Errno("send", errno);

  std::vector<SockEntry> out;
  // The kernel fills at most 32 KiB per message of a dump.
  constexpr std::size_t kBufSize = 32768;
  const std::unique_ptr<char[]> storage(new char[kBufSize]);
  char* const buf = storage.get();
  for (;;) {
    iovec iov{buf, kBufSize};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // One datagram per call, its flags looked at: not a byte stream to ReadAll.
    const ssize_t got = ::recvmsg(sock.get(), &msg, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Errno("receive", errno);
    }
    if (got == 0) return common::Status::Error("netlink receive: connection closed before the end of the dump");
    if (msg.msg_flags & MSG_TRUNC) return common::Status::Error("netlink receive: message truncated");
    auto len = static_cast<unsigned int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_seq != kSeq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return out;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
          return common::Status::Error("netlink error message truncated");
        const int err = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        return Errno("dump", err);
      }
      if (h->nlmsg_type != TCPDIAG_GETSOCK || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      out.push_back({SockProto::kTcp, m->idiag_state, ntohs(m->id.idiag_sport), ntohs(m->id.idiag_dport)});
    }
  }
}

}  // namespace agent::toolkits::sys

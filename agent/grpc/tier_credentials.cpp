#include "agent/grpc/tier_credentials.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/credentials.h>

#include <mutex>

#include "agent/config/config.h"
#include "agent/config/tls_files.h"

namespace agent::grpc {
namespace {

TierDialPtr MakeDial(const config::TlsConfig& tls) {
  auto dial = std::make_shared<TierDial>();
  if (!config::TlsOn(tls)) {
    dial->creds = ::grpc::InsecureChannelCredentials();
    return dial;
  }
  ::grpc::SslCredentialsOptions opts;
  if (tls.pem) {
    // An empty root list makes the library verify against the system's store.
    opts.pem_root_certs = tls.pem->ca;
    opts.pem_cert_chain = tls.pem->cert;
    opts.pem_private_key = tls.pem->key;
  }
  dial->creds = ::grpc::SslCredentials(opts);
  dial->server_name = tls.server_name;
  dial->tls = true;
  return dial;
}

bool SamePem(const std::shared_ptr<const config::TlsPem>& a, const std::shared_ptr<const config::TlsPem>& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->ca == b->ca && a->cert == b->cert && a->key == b->key;
}

// The last dial of one tier and the settings it was made from.
struct Slot {
  std::mutex mu;
  config::TlsConfig made_from;
  TierDialPtr dial;
};

Slot& SlotOf(Tier tier) {
  static auto* slots = new Slot[2];  // never destroyed: senders may run while the process exits
  return slots[tier == Tier::kTransfer ? 0 : 1];
}

}  // namespace

TierDialPtr CurrentTierDial(Tier tier) {
  const auto cfg = config::Config();
  const config::TlsConfig& tls = tier == Tier::kTransfer ? cfg->transfer.tls : cfg->heartbeat.tls;
  Slot& slot = SlotOf(tier);
  std::lock_guard lk(slot.mu);
  const config::TlsConfig& was = slot.made_from;
  if (slot.dial && was.ca_file == tls.ca_file && was.cert_file == tls.cert_file && was.key_file == tls.key_file &&
      was.server_name == tls.server_name && SamePem(was.pem, tls.pem)) {
    slot.made_from.pem = tls.pem;  // the next comparison is a pointer's
    return slot.dial;
  }
  slot.made_from = tls;
  slot.dial = MakeDial(tls);
  return slot.dial;
}

const char* TierName(Tier tier) { return tier == Tier::kTransfer ? "transfer" : "heartbeat"; }

}  // namespace agent::grpc

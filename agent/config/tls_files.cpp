/*
 * Loads the PEM files of the heartbeat and transfer tiers and checks them before they are used for
 * connections. LoadTlsFiles takes the tiers in turn; LoadTier reads and checks one and returns its
 * texts, which are then stored in that tier's `pem`. The OpenSSL objects serve the checks and are
 * freed afterwards; what is kept is the PEM text. The first failure ends the load with an error
 * that names the configuration key.
 */
#include "agent/config/tls_files.h"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/file/file.h"

namespace agent::config {
namespace {

using common::Status;

struct FreeBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct FreeX509 {
  void operator()(X509* x) const { X509_free(x); }
};
struct FreeKey {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, FreeBio>;
using X509Ptr = std::unique_ptr<X509, FreeX509>;
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;

// The BIO reads straight from `text` and makes no copy, so the string must outlive it and stay
// unchanged.
BioPtr MemoryBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

common::Failure Fail(std::string_view key, std::string_view path, std::string_view what) {
  return Status::Error(fmt::format("{}: {}: {}", key, path, what));
}

// Every certificate of a PEM text, in file order (none when it holds none).
std::vector<X509Ptr> ReadCerts(const std::string& text) {
  std::vector<X509Ptr> out;
  auto bio = MemoryBio(text);
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x);
  ERR_clear_error();  // the read that ends the loop leaves its "no start line" behind
  return out;
}

Status CheckCerts(std::string_view key, const std::string& path, const std::vector<X509Ptr>& certs) {
  if (certs.empty()) return Fail(key, path, "no PEM certificate in it");
  for (const auto& c : certs) {
    // A negative result means that notAfter has passed. Every certificate is checked, so one
    // expired entry in a CA bundle refuses the whole file.
    if (X509_cmp_current_time(X509_get0_notAfter(c.get())) < 0) return Fail(key, path, "the certificate has expired");
  }
  return {};
}

common::Result<std::string> ReadFile(std::string_view key, const std::string& path) {
  auto text = common::file::ToString(path);
  if (!text) return Status::Error(fmt::format("{}: {}", key, text.error()));
  return text;
}

// Reads and checks the files of one tier; `prefix` is "transfer.tls".
common::Result<std::shared_ptr<const TlsPem>> LoadTier(std::string_view prefix, const TlsConfig& tls) {
  const std::string ca_key = fmt::format("{}.ca_file", prefix);
  const std::string cert_key = fmt::format("{}.cert_file", prefix);
  const std::string key_key = fmt::format("{}.key_file", prefix);
  // The two differ in emptiness only when exactly one is set. A certificate is of no use without
  // its key, nor a key without its certificate.
  if (tls.cert_file.empty() != tls.key_file.empty()) {
    return tls.cert_file.empty() ? Status::Error(cert_key + ": required with " + key_key)
                                 : Status::Error(key_key + ": required with " + cert_key);
  }
  auto pem = std::make_shared<TlsPem>();
  if (!tls.ca_file.empty()) {
    auto text = ReadFile(ca_key, tls.ca_file);
    if (!text) return Status::Error(text.error());
    if (auto st = CheckCerts(ca_key, tls.ca_file, ReadCerts(*text)); !st) return Status::Error(st.error());
    pem->ca = std::move(*text);
  }
  // With no client certificate the result holds at most the CA text. When only server_name is set
  // it holds no text, yet the pointer is not null.
  if (tls.cert_file.empty()) return std::shared_ptr<const TlsPem>(std::move(pem));

  auto cert_text = ReadFile(cert_key, tls.cert_file);
  if (!cert_text) return Status::Error(cert_text.error());
  const auto certs = ReadCerts(*cert_text);
  if (auto st = CheckCerts(cert_key, tls.cert_file, certs); !st) return Status::Error(st.error());
  auto key_text = ReadFile(key_key, tls.key_file);
  if (!key_text) return Status::Error(key_text.error());
  auto bio = MemoryBio(*key_text);
  const KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // OpenSSL's error queue belongs to the thread, and an entry left here could be taken for the
  // failure of a later, unrelated call.
  ERR_clear_error();
  if (!key) return Fail(key_key, tls.key_file, "no PEM private key in it (or one protected by a pass phrase)");
  // Only the first certificate is matched with the key, so in a chain file the agent's own must
  // come before the intermediates. CheckCerts has already ruled out an empty list.
  if (X509_check_private_key(certs.front().get(), key.get()) != 1) {
    ERR_clear_error();
    return Fail(key_key, tls.key_file, "the key does not belong to the certificate of " + cert_key);
  }
  pem->cert = std::move(*cert_text);
  pem->key = std::move(*key_text);
  return std::shared_ptr<const TlsPem>(std::move(pem));
}

}  // namespace

// Any one of the four settings turns TLS on; server_name alone is enough.
bool TlsOn(const TlsConfig& tls) {
  return !tls.ca_file.empty() || !tls.cert_file.empty() || !tls.key_file.empty() || !tls.server_name.empty();
}

Status LoadTlsFiles(GlobalConfig* cfg) {
  for (auto [prefix, tls] : {std::pair{"heartbeat.tls", &cfg->heartbeat.tls}, {"transfer.tls", &cfg->transfer.tls}}) {
    // Cleared first, so that a tier whose TLS was turned off, or whose load fails, does not keep
    // texts from an earlier load.
    tls->pem.reset();
    if (!TlsOn(*tls)) continue;
    auto pem = LoadTier(prefix, *tls);
    // By this point the heartbeat tier may already hold its new texts, so after an error `cfg` can
    // be partly loaded.
    if (!pem) return Status::Error(pem.error());
    tls->pem = std::move(*pem);
  }
  return {};
}

}  // namespace agent::config

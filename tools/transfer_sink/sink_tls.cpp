/*
 * Turns the three TLS paths into server credentials, reading the PEM files once, at the time of
 * the call. Which paths are set picks the mode, and a failure leaves a message for the caller
 * instead of dropping to plain text.
 */
#include "sink_tls.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace sink {
namespace {

std::optional<std::string> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // An empty file sets failbit on out alone, so it comes back as an empty string, not nullopt.
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

}  // namespace

std::shared_ptr<::grpc::ServerCredentials> SinkCredentials(const TlsFlags& flags, std::string* error) {
  if (flags.cert.empty() && flags.key.empty() && flags.ca.empty()) return ::grpc::InsecureServerCredentials();
  // A CA on its own also ends here, as the all-empty case has already returned.
  if (flags.cert.empty() || flags.key.empty()) {
    *error = "--tls-cert and --tls-key go together, and --tls-ca needs both";
    return nullptr;
  }
  ::grpc::SslServerCredentialsOptions opts(flags.ca.empty()
                                               ? GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE
                                               : GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  ::grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
  for (auto [path, out] :
       {std::pair{&flags.cert, &pair.cert_chain}, {&flags.key, &pair.private_key}, {&flags.ca, &opts.pem_root_certs}}) {
    // Only the CA can be empty by now, and then pem_root_certs stays unset.
    if (path->empty()) continue;
    auto text = ReadAll(*path);
    if (!text) {
      *error = "cannot read " + *path;
      return nullptr;
    }
    *out = std::move(*text);
  }
  // Must follow the loop, which fills pair through pointers.
  opts.pem_key_cert_pairs.push_back(std::move(pair));
  return ::grpc::SslServerCredentials(opts);
}

}  // namespace sink

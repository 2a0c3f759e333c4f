// The transfer sink's listening credentials: plain text, TLS with a server
// certificate, or mutual TLS when a CA for client certificates is given.
#pragma once

#include <memory>
#include <string>

namespace grpc {
class ServerCredentials;
}

namespace sink {

struct TlsFlags {
  std::string cert;  // --tls-cert
  std::string key;   // --tls-key
  std::string ca;    // --tls-ca: clients must present a certificate it signed
};

// Plain text when no flag is set. Null with `error` set when a file cannot be
// read or the flags do not go together (--tls-cert and --tls-key need each
// other; --tls-ca needs both).
std::shared_ptr<::grpc::ServerCredentials> SinkCredentials(const TlsFlags& flags, std::string* error);

}  // namespace sink

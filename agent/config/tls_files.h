// The TLS files of the transfer and heartbeat tiers: read once when the
// configuration is loaded, and refused there when a send could not use them.
#pragma once

#include "agent/config/config.h"
#include "common/base/result.h"

namespace agent::config {

// True when any of the tier's four TLS settings is set.
bool TlsOn(const TlsConfig& tls);

// Reads the files of `transfer.tls` and `heartbeat.tls` into their `pem`,
// checking that each is readable PEM, that no certificate has expired and
// that the key belongs to the certificate; a certificate needs its key and a
// key its certificate. The error names the key: "transfer.tls.ca_file: ...".
common::Status LoadTlsFiles(GlobalConfig* cfg);

}  // namespace agent::config

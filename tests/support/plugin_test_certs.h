// Certificates for TLS tests, made with the openssl command in a temporary
// directory: a test CA, a server certificate it signed for 127.0.0.1, one it
// signed for another name, and one for 127.0.0.1 from a CA nobody trusts.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace testsupport {

class PluginTestCerts {
 public:
  PluginTestCerts();
  // Empty when every file was made; else the failed command.
  const std::string& error() const { return error_; }

  std::string ca() const { return dir_ / "ca.pem"; }
  // Certificate and key pairs of a server.
  struct Pair {
    std::string cert;
    std::string key;
  };
  Pair good() const { return {dir_ / "good.pem", dir_ / "good.key"}; }
  Pair wrong_name() const { return {dir_ / "wrong_name.pem", dir_ / "wrong_name.key"}; }
  Pair unknown_ca() const { return {dir_ / "unknown_ca.pem", dir_ / "unknown_ca.key"}; }

 private:
  bool Run(const std::string& command);
  bool MakeCa(const std::string& name);
  bool MakeServer(const std::string& name, const std::string& ca, const std::string& alt_name);

  TempDir dir_;
  std::string error_;
};

}  // namespace testsupport

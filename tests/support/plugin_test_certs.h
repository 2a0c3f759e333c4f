// The certificates of the script-server tests, in their own temporary
// directory: the names those tests use for the files of MakeTestPki.
#pragma once

#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace testsupport {

class PluginTestCerts {
 public:
  PluginTestCerts();
  // Empty when every file was made; else what is missing.
  const std::string& error() const { return error_; }

  std::string ca() const { return pki_.ca; }
  // Certificate and key pairs of a server.
  struct Pair {
    std::string cert;
    std::string key;
  };
  // For 127.0.0.1, signed by ca().
  Pair good() const { return {pki_.server_cert, pki_.server_key}; }
  // Signed by ca() for another name only.
  Pair wrong_name() const { return {pki_.wrong_name_cert, pki_.wrong_name_key}; }
  // For 127.0.0.1, signed by a CA nobody trusts.
  Pair unknown_ca() const { return {pki_.other_server_cert, pki_.other_server_key}; }

 private:
  TempDir dir_;
  TestPki pki_;
  std::string error_;
};

}  // namespace testsupport

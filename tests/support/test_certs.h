// A small public-key infrastructure for tests, made with the openssl command:
// a CA, a server certificate for 127.0.0.1 (IP subject name) and the name
// "sink.test", a client certificate, and for the failure cases a second CA
// with a server certificate of its own, a server certificate of the first CA
// for another name, and an expired certificate. Keys are EC P-256 without a
// pass phrase.
#pragma once

#include <string>

namespace testsupport {

struct TestPki {
  std::string ca;  // CA certificate (PEM)
  std::string server_cert, server_key;
  std::string client_cert, client_key;
  std::string other_ca;                             // a CA nobody trusts
  std::string other_server_cert, other_server_key;  // 127.0.0.1, signed by other_ca
  std::string wrong_name_cert, wrong_name_key;      // signed by ca, for "elsewhere.test" only
  std::string expired_cert, expired_key;            // signed by ca, expired yesterday
};

// Writes every file into `dir` (which must exist); fails the running test
// (ADD_FAILURE) when openssl does not succeed.
TestPki MakeTestPki(const std::string& dir);

}  // namespace testsupport

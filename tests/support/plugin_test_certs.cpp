#include "tests/support/plugin_test_certs.h"

#include <cstdlib>

namespace testsupport {

PluginTestCerts::PluginTestCerts() {
  (void)(MakeCa("ca") && MakeCa("other_ca") && MakeServer("good", "ca", "IP:127.0.0.1") &&
         MakeServer("wrong_name", "ca", "DNS:other.invalid") && MakeServer("unknown_ca", "other_ca", "IP:127.0.0.1"));
}

bool PluginTestCerts::Run(const std::string& command) {
  const std::string line = "cd '" + dir_.path() + "' && " + command + " >openssl.log 2>&1";
  if (std::system(line.c_str()) == 0) return true;
  error_ = command + ": " + ReadFile(dir_ / "openssl.log");
  return false;
}

bool PluginTestCerts::MakeCa(const std::string& name) {
  return Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=Test " + name +
             "' -keyout " + name + ".key -out " + name + ".pem");
}

bool PluginTestCerts::MakeServer(const std::string& name, const std::string& ca, const std::string& alt_name) {
  WriteFile(dir_ / (name + ".ext"),
            "subjectAltName=" + alt_name + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  return Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=test-server -keyout " + name +
             ".key -out " + name + ".csr") &&
         Run("openssl x509 -req -days 2 -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
             ".key -CAcreateserial -extfile " + name + ".ext -out " + name + ".pem");
}

}  // namespace testsupport

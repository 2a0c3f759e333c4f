/*
 * Builds the certificates on construction and records the first missing file as the error text.
 */
#include "tests/support/plugin_test_certs.h"

#include <filesystem>

namespace testsupport {

// dir_ is declared before pki_, so the directory exists when MakeTestPki runs.
PluginTestCerts::PluginTestCerts() : pki_(MakeTestPki(dir_.path())) {
  for (const std::string* file : {&pki_.ca, &pki_.server_cert, &pki_.server_key, &pki_.wrong_name_cert,
                                  &pki_.wrong_name_key, &pki_.other_server_cert, &pki_.other_server_key}) {
    if (file->empty() || !std::filesystem::exists(*file)) {
      error_ = "openssl did not make " + (file->empty() ? std::string("a file") : *file);
      return;
    }
  }
}

}  // namespace testsupport

/*
 * Builds the test certificates by running the openssl command once for each CA and twice for each
 * leaf: a request with a fresh key, then a signature by the chosen CA. Both CAs must be made
 * before the leaves, because signing reads the CA's .pem and .key from the same directory. A
 * failed command marks the running test as failed but does not throw, so the set of paths is
 * returned either way.
 */
#include "tests/support/test_certs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testsupport {
namespace {

// Returns true only for exit status 0; a timeout gives -1 and so counts as a failure too.
bool Run(const std::vector<std::string>& argv) {
  const ProcessResult r = RunProcess(argv, std::chrono::seconds(60));
  if (r.exit_status == 0) return true;
  std::string line;
  for (const auto& a : argv) line += a + " ";
  ADD_FAILURE() << line << "failed: " << r.err;
  return false;
}

const std::vector<std::string> kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

std::string MakeCa(const std::string& dir, const std::string& name) {
  std::vector<std::string> argv = {"/usr/bin/env", "openssl", "req", "-x509"};
  argv.insert(argv.end(), kNewKey.begin(), kNewKey.end());
  const std::string base = dir + "/" + name;
  argv.insert(argv.end(), {"-keyout", base + ".key", "-out", base + ".pem", "-days", "2", "-subj", "/CN=" + name});
  Run(argv);
  return base;
}

// A certificate `name` signed by the CA at `ca` (its .pem and .key), with the
// given subjectAltName and lifetime in days (negative: already expired).
void MakeLeaf(const std::string& dir, const std::string& ca, const std::string& name, const std::string& san,
              int days) {
  const std::string base = dir + "/" + name;
  std::vector<std::string> req = {"/usr/bin/env", "openssl", "req"};
  req.insert(req.end(), kNewKey.begin(), kNewKey.end());
  req.insert(req.end(), {"-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name});
  // Without a request file there is nothing to sign, and a second failure would only hide the
  // first.
  if (!Run(req)) return;
  WriteFile(base + ".ext", "subjectAltName=" + san + "\n");
  // The subject name comes from the .ext file because it is not part of the request. The serial is
  // derived from the name and falls in 1 to 1000000, so it is never zero.
  Run({"/usr/bin/env", "openssl", "x509", "-req", "-in", base + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
       "-set_serial", std::to_string(std::hash<std::string>{}(name) % 1000000 + 1), "-days", std::to_string(days),
       "-extfile", base + ".ext", "-out", base + ".pem"});
}

}  // namespace

TestPki MakeTestPki(const std::string& dir) {
  const std::string ca = MakeCa(dir, "ca");
  const std::string other = MakeCa(dir, "other-ca");
  MakeLeaf(dir, ca, "server", "IP:127.0.0.1,DNS:sink.test", 2);
  MakeLeaf(dir, ca, "client", "DNS:client.test", 2);
  MakeLeaf(dir, other, "other-server", "IP:127.0.0.1,DNS:sink.test", 2);
  MakeLeaf(dir, ca, "wrong-name", "DNS:elsewhere.test", 2);
  MakeLeaf(dir, ca, "expired", "IP:127.0.0.1", -1);
  auto pem = [&](const std::string& n) { return dir + "/" + n + ".pem"; };
  auto key = [&](const std::string& n) { return dir + "/" + n + ".key"; };
  return TestPki{pem("ca"),         pem("server"),     key("server"),       pem("client"),
                 key("client"),     pem("other-ca"),   pem("other-server"), key("other-server"),
                 pem("wrong-name"), key("wrong-name"), pem("expired"),      key("expired")};
}

}  // namespace testsupport

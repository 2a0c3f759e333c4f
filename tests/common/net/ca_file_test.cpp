#include "common/net/ca_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/plugin_test_certs.h"
#include "tests/support/temp_dir.h"

namespace common::net {
namespace {

TEST(CheckCaFile, ReadablePemCertificatesOnly) {
  testsupport::PluginTestCerts certs;
  ASSERT_EQ(certs.error(), "");
  testsupport::TempDir dir;
  const std::string ca = testsupport::ReadFile(certs.ca());
  const std::string server = testsupport::ReadFile(certs.good().cert);
  struct Case {
    std::string label;
    std::string content;  // written to a file unless `path` is given
    std::string path;
    std::string error;  // part of the error; empty: accepted
  };
  // The first base64 letter holds the DER sequence tag: changed, it cannot parse.
  std::string broken = ca;
  const auto body = broken.find('\n', broken.find("-----BEGIN CERTIFICATE-----")) + 1;
  broken[body] = broken[body] == 'A' ? 'B' : 'A';
  const Case cases[] = {
      {"one CA", ca, "", ""},
      {"two certificates", ca + server, "", ""},
      {"text around them", "issuer notes\n" + ca + "\n", "", ""},
      {"missing", "", dir / "none.pem", "No such file"},
      {"a directory", "", dir.path(), "Is a directory"},
      {"empty", "", "", "no PEM certificate"},
      {"DER, not PEM", "\x30\x82\x01\x0a binary", "", "no PEM certificate"},
      {"only a key", testsupport::ReadFile(certs.good().key), "", "no PEM certificate"},
      {"a damaged certificate after a good one", ca + broken, "", "certificate 2 does not parse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = c.path;
    if (path.empty()) {
      path = dir / "ca.pem";
      testsupport::WriteFile(path, c.content);
    }
    const Status st = CheckCaFile(path);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << st.error();
    } else {
      EXPECT_NE(st.error().find(c.error), std::string::npos) << st.error();
    }
  }
}

}  // namespace
}  // namespace common::net

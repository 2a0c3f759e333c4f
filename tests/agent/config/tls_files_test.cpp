// The tiers' TLS files: read once at load, and every file a send could not
// use refuses the configuration with its key named.
#include "agent/config/tls_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/config/config.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certs.h"

namespace agent::config {
namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// The certificates are made once and shared by the tests of the suite, which read them but don't
// change them. What differs between loads is cfg.json, rewritten in the same directory.
class TlsFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory has to exist first, because the certificates are written into it; the teardown
    // releases the two in reverse order.
    dir_ = new testsupport::TempDir();
    pki_ = new testsupport::TestPki(testsupport::MakeTestPki(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete dir_;
  }
  void TearDown() override { SetConfigFile(""); }

  // The example configuration with `tls` as the tier's object, loaded.
  common::Result<GlobalConfig> LoadWith(const std::string& tier, const nlohmann::json& tls) {
    auto doc = nlohmann::json::parse(ReadFile(std::string(SW_SOURCE_DIR) + "/etc/cfg.example.json"));
    // The tier's whole `tls` object is replaced, not merged, so a key that a test leaves out is
    // really absent and can't come from the example.
    doc[tier]["tls"] = tls;
    // The same name is used for each load, which lets the error test below predict the path in the
    // message.
    const std::string path = *dir_ / "cfg.json";
    WriteFile(path, doc.dump());
    return LoadConfigFile(path);
  }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline testsupport::TestPki* pki_ = nullptr;
};

// The configuration keeps the contents of the files, not just their paths, so the comparison is
// with the bytes on disk.
TEST_F(TlsFilesTest, FilesAreReadAtLoadForTheirTierOnly) {
  auto cfg = LoadWith("transfer", {{"ca_file", pki_->ca},
                                   {"cert_file", pki_->client_cert},
                                   {"key_file", pki_->client_key},
                                   {"server_name", "sink.test"}});
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  const TlsConfig& tls = cfg->transfer.tls;
  EXPECT_TRUE(TlsOn(tls));
  // Asserted, not expected, because the lines below dereference the pointer. It is null for a tier
  // without TLS, as the heartbeat check shows.
  ASSERT_NE(tls.pem, nullptr);
  EXPECT_EQ(tls.pem->ca, ReadFile(pki_->ca));
  EXPECT_EQ(tls.pem->cert, ReadFile(pki_->client_cert));
  EXPECT_EQ(tls.pem->key, ReadFile(pki_->client_key));
  EXPECT_EQ(tls.server_name, "sink.test");
  // The heartbeat tier comes unchanged from the example configuration, so this also relies on the
  // example leaving its TLS off.
  EXPECT_FALSE(TlsOn(cfg->heartbeat.tls));
  EXPECT_EQ(cfg->heartbeat.tls.pem, nullptr);

  // A CA alone (server verified, no client certificate), and all empty = plain text.
  cfg = LoadWith("heartbeat", {{"ca_file", pki_->ca}});
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  ASSERT_NE(cfg->heartbeat.tls.pem, nullptr);
  // A file that isn't configured leaves an empty string in `pem`, which is itself present as soon
  // as the CA was read.
  EXPECT_EQ(cfg->heartbeat.tls.pem->cert, "");
  cfg = LoadWith("heartbeat", {{"ca_file", ""}, {"cert_file", ""}, {"key_file", ""}, {"server_name", ""}});
  ASSERT_TRUE(cfg.ok()) << cfg.error();
  EXPECT_FALSE(TlsOn(cfg->heartbeat.tls));
}

// Every expected error starts with the full key, tier included, so that an operator with two tiers
// knows which entry to correct. The cases are spread over both tiers to show that the prefix
// follows the tier.
TEST_F(TlsFilesTest, AFileASendCouldNotUseRefusesTheConfigurationWithItsKey) {
  const std::string missing = *dir_ / "missing.pem";
  const std::string not_pem = *dir_ / "not.pem";
  // Readable but without any PEM block, so the load gets past reading and fails on the content.
  WriteFile(not_pem, "hello\n");
  // A directory can be opened for reading but not read, so it reaches the "read" error, while the
  // missing file stops at "open".
  const std::string a_dir = dir_->path();
  struct Case {
    const char* what;
    std::string tier;
    nlohmann::json tls;
    std::string error;  // after "check config file: <path> fail: "
  };
  // Most cases use real PEM files in the wrong place: a key given as certificate, a certificate
  // given as key, or the server's key beside the client's certificate. A check that merely looked
  // for some PEM block would accept them. When half of a pair is missing, the error names the
  // absent key, not the one that was given.
  const Case cases[] = {
      {"missing",
       "transfer",
       {{"ca_file", missing}},
       "transfer.tls.ca_file: open " + missing + ": No such file or directory"},
      {"unreadable",
       "heartbeat",
       {{"cert_file", a_dir}, {"key_file", pki_->client_key}},
       "heartbeat.tls.cert_file: read " + a_dir + ": Is a directory"},
      {"CA not PEM",
       "heartbeat",
       {{"ca_file", not_pem}},
       "heartbeat.tls.ca_file: " + not_pem + ": no PEM certificate in it"},
      {"certificate not PEM",
       "transfer",
       {{"cert_file", pki_->client_key}, {"key_file", pki_->client_key}},
       "transfer.tls.cert_file: " + pki_->client_key + ": no PEM certificate in it"},
      {"key not PEM",
       "transfer",
       {{"cert_file", pki_->client_cert}, {"key_file", pki_->client_cert}},
       "transfer.tls.key_file: " + pki_->client_cert +
           ": no PEM private key in it (or one protected by a pass phrase)"},
      {"key of another certificate",
       "transfer",
       {{"cert_file", pki_->client_cert}, {"key_file", pki_->server_key}},
       "transfer.tls.key_file: " + pki_->server_key +
           ": the key does not belong to the certificate of transfer.tls.cert_file"},
      {"expired certificate",
       "heartbeat",
       {{"cert_file", pki_->expired_cert}, {"key_file", pki_->expired_key}},
       "heartbeat.tls.cert_file: " + pki_->expired_cert + ": the certificate has expired"},
      {"certificate without key",
       "transfer",
       {{"ca_file", pki_->ca}, {"cert_file", pki_->client_cert}},
       "transfer.tls.key_file: required with transfer.tls.cert_file"},
      {"key without certificate",
       "heartbeat",
       {{"key_file", pki_->client_key}},
       "heartbeat.tls.cert_file: required with heartbeat.tls.key_file"},
  };
  for (const Case& c : cases) {
    const auto cfg = LoadWith(c.tier, c.tls);
    ASSERT_FALSE(cfg.ok()) << c.what;
    // The whole text is compared, so a failure reported under the wrong key or for the wrong file
    // doesn't pass.
    EXPECT_EQ(cfg.error(),
              "[ERROR][config][LoadConfig] check config file: " + (*dir_ / "cfg.json") + " fail: " + c.error)
        << c.what;
  }
}

}  // namespace
}  // namespace agent::config

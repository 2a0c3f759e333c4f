#include "common/net/ca_file.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "common/file/file.h"

namespace common::net {

Status CheckCaFile(const std::string& path) {
  auto text = common::file::ToString(path);
  if (!text) return Status::Error(text.error());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())),
                                                &BIO_free);
  if (!bio) return Status::Error("out of memory");
  ERR_clear_error();
  int certs = 0;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++certs;
  }
  // Reading ends with "no start line" once no certificate is left; any other
  // error is a certificate that does not parse.
  const unsigned long err = ERR_peek_last_error();
  const bool clean_end = ERR_GET_LIB(err) == ERR_LIB_PEM && ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  if (!clean_end) return Status::Error("certificate " + std::to_string(certs + 1) + " does not parse");
  if (certs == 0) return Status::Error("no PEM certificate in it");
  return {};
}

}  // namespace common::net

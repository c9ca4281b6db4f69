#include "cms_parts.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "platform/openssl/ptr.h"

namespace quenlida {

namespace {

template <class T, int (*encode)(const T*, unsigned char**)>
std::string derOf(const T* object) {
  if (!object) return std::string();
  return platform::openssl::encoded([&](unsigned char** out) { return encode(object, out); });
}

bool sameIssuerAndSerial(const der::Element& id, X509* cert) {
  der::Reader r(id);
  der::Element name, serial;
  if (!r.next(der::kSequence, &name) || !r.next(der::kInteger, &serial)) return false;
  const unsigned char* p = name.begin;
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> issuer(
      d2i_X509_NAME(nullptr, &p, long(name.size)), &X509_NAME_free);
  p = serial.begin;
  std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> number(
      d2i_ASN1_INTEGER(nullptr, &p, long(serial.size)), &ASN1_INTEGER_free);
  return issuer && number && X509_NAME_cmp(issuer.get(), X509_get_issuer_name(cert)) == 0 &&
         ASN1_INTEGER_cmp(number.get(), X509_get0_serialNumber(cert)) == 0;
}

bool sameKeyIdentifier(const der::Element& id, X509* cert) {
  const ASN1_OCTET_STRING* keyId = X509_get0_subject_key_id(cert);
  return keyId && size_t(ASN1_STRING_length(keyId)) == id.length &&
         std::memcmp(ASN1_STRING_get0_data(keyId), id.content, id.length) == 0;
}

}  // namespace

std::string issuerAndSerialNumber(X509* cert) {
  if (!cert) return std::string();
  const std::string issuer = derOf<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(cert));
  const std::string serial = derOf<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(cert));
  return issuer.empty() || serial.empty() ? std::string() : der::sequence(issuer + serial);
}

bool namesCertificate(const der::Element& id, X509* cert) {
  if (!cert) return false;
  if (id.tag == der::kSequence) return sameIssuerAndSerial(id, cert);
  if (id.tag == (der::kContext | 0)) return sameKeyIdentifier(id, cert);
  return false;
}

}  // namespace quenlida

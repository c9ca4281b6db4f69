#include "controlkit/certificate.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "platform/adaptive_mutex.h"
#include "platform/base64.h"
#include "platform/text.h"

namespace controlkit {

using platform::openssl::bioBytes;
using platform::openssl::BioPtr;
using platform::openssl::X509Ptr;

namespace {

std::string nameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
    return std::string();
  return bioBytes(bio.get());
}

bool toTm(const ASN1_TIME* time, std::tm* tm) {
  std::memset(tm, 0, sizeof *tm);
  return time && ASN1_TIME_to_tm(time, tm) == 1;
}

int32_t timestamp(const ASN1_TIME* time) {
  std::tm tm;
  if (!toTm(time, &tm)) return 0;
  const long long seconds = static_cast<long long>(timegm(&tm));
  if (seconds > INT32_MAX) return INT32_MAX;
  if (seconds < INT32_MIN) return INT32_MIN;
  return int32_t(seconds);
}

std::string systemTime(const ASN1_TIME* time) {
  std::tm tm;
  if (!toTm(time, &tm)) return std::string();
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string octets(const ASN1_OCTET_STRING* s) {
  return s ? std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         size_t(ASN1_STRING_length(s)))
           : std::string();
}

}  // namespace

Certificate Certificate::fromDer(const std::string& der) {
  // Every request walks the certificates of the plugged-in tokens, and parsing one costs about a
  // millisecond with OpenSSL 3; a certificate never changes, so one parse per text is kept.
  static platform::AdaptiveMutex mutex;
  static std::map<std::string, X509Ptr> parsed;
  constexpr size_t kMaxKept = 256;
  {
    std::lock_guard<platform::AdaptiveMutex> lock(mutex);
    auto it = parsed.find(der);
    if (it != parsed.end()) return fromX509(it->second.get());
  }
  Certificate c;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509Ptr cert(d2i_X509(nullptr, &p, long(der.size())));
  // Bytes left over mean the text was not one certificate.
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return c;
  // Works out what OpenSSL keeps of a certificate (its extensions and SHA-1 thumbprint) now, while
  // no other thread has it: thumbprints are then taken from it, not hashed for each request.
  X509_check_purpose(cert.get(), -1, 0);
  c = fromX509(cert.get());
  std::lock_guard<platform::AdaptiveMutex> lock(mutex);
  if (parsed.size() >= kMaxKept) parsed.clear();
  parsed.emplace(der, std::move(cert));
  return c;
}

Certificate Certificate::fromBase64(const std::string& base64) {
  std::string der;
  if (base64.empty() || !platform::base64Decode(base64, &der)) return Certificate();
  return fromDer(der);
}

Certificate Certificate::fromText(const std::string& text) {
  if (text.find("-----BEGIN") != std::string::npos) {
    BioPtr bio(BIO_new_mem_buf(text.data(), int(text.size())));
    Certificate c;
    if (bio) c.cert_.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    return c;
  }
  return fromBase64(text);
}

Certificate Certificate::fromX509(X509* cert) {
  Certificate c;
  if (cert && X509_up_ref(cert) == 1) c.cert_.reset(cert);
  return c;
}

Certificate::Certificate(const Certificate& other) : Certificate(fromX509(other.get())) {}

Certificate& Certificate::operator=(const Certificate& other) {
  if (this != &other) *this = fromX509(other.get());
  return *this;
}

bool Certificate::isSm2() const { return cert_ && isSm2Key(publicKey()); }

std::string Certificate::der() const {
  if (!cert_) return std::string();
  return platform::openssl::encoded(
      [&](unsigned char** out) { return i2d_X509(cert_.get(), out); });
}

std::string Certificate::base64() const { return platform::base64Encode(der()); }

std::string Certificate::subject() const {
  return cert_ ? nameText(X509_get_subject_name(cert_.get())) : std::string();
}

std::string Certificate::issuer() const {
  return cert_ ? nameText(X509_get_issuer_name(cert_.get())) : std::string();
}

std::string Certificate::serialNumber() const {
  return cert_ ? platform::hexEncodeUpper(octets(X509_get0_serialNumber(cert_.get())))
               : std::string();
}

std::string Certificate::thumbprint(const EVP_MD* md) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!cert_ || X509_digest(cert_.get(), md, out, &length) != 1) return std::string();
  return platform::hexEncodeUpper(std::string(reinterpret_cast<char*>(out), length));
}

std::string Certificate::signatureAlgorithm() const {
  if (!cert_) return std::string();
  const int nid = X509_get_signature_nid(cert_.get());
  const char* name = nid == NID_undef ? nullptr : OBJ_nid2ln(nid);
  return name ? name : std::string();
}

int32_t Certificate::notBeforeTimestamp() const {
  return cert_ ? timestamp(X509_get0_notBefore(cert_.get())) : 0;
}

int32_t Certificate::notAfterTimestamp() const {
  return cert_ ? timestamp(X509_get0_notAfter(cert_.get())) : 0;
}

std::string Certificate::notBeforeSystemTime() const {
  return cert_ ? systemTime(X509_get0_notBefore(cert_.get())) : std::string();
}

std::string Certificate::notAfterSystemTime() const {
  return cert_ ? systemTime(X509_get0_notAfter(cert_.get())) : std::string();
}

std::string Certificate::extensionText(const std::string& oid) const {
  if (!cert_) return std::string();
  ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
  if (!object) return std::string();
  const int index = X509_get_ext_by_OBJ(cert_.get(), object, -1);
  ASN1_OBJECT_free(object);
  if (index < 0) return std::string();
  X509_EXTENSION* ext = X509_get_ext(cert_.get(), index);
  const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
  if (nid == NID_subject_key_identifier) {
    return platform::hexEncodeUpper(octets(X509_get0_subject_key_id(cert_.get())));
  }
  if (nid == NID_authority_key_identifier) {
    return platform::hexEncodeUpper(octets(X509_get0_authority_key_id(cert_.get())));
  }
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509V3_EXT_print(bio.get(), ext, 0, 0) != 1) return std::string();
  return bioBytes(bio.get());
}

bool isSm2Key(EVP_PKEY* key) {
  if (!key) return false;
  if (EVP_PKEY_is_a(key, "SM2")) return true;
  char group[64] = {0};
  size_t length = 0;
  return EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
         std::strcmp(group, "SM2") == 0;
}

}  // namespace controlkit

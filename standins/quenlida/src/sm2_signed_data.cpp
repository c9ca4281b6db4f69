#include "sm2_signed_data.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

#include "cms_parts.h"
#include "der.h"
#include "digest.h"
#include "errors.h"
#include "oids.h"
#include "platform/openssl/ptr.h"
#include "signatures.h"

namespace quenlida {

namespace {

std::string algorithmIdentifier(const char* oid) { return der::sequence(der::oid(oid)); }

std::string attribute(const char* type, const std::string& value) {
  return der::sequence(der::oid(type) + der::setOf({value}));
}

// The object identifier of an AlgorithmIdentifier.
bool algorithmOf(const der::Element& identifier, std::string* oid) {
  der::Reader r(identifier);
  der::Element e;
  return identifier.tag == der::kSequence && r.next(der::kOid, &e) && der::oidText(e, oid);
}

bool isDataType(const std::string& oid) { return oid == oids::kSm2Data || oid == oids::kData; }

bool isSm2Signature(const std::string& oid) {
  return oid == oids::kSm2WithSm3 || oid == oids::kSm2Sign || oid == oids::kSm2;
}

// The single value of an attribute of a signer's attribute set; false when it is absent.
bool attributeValue(const std::string& attributes, const char* type, der::Element* value,
                    bool* wellFormed) {
  *wellFormed = false;
  der::Reader top(attributes);
  der::Element set;
  if (!top.next(der::kSet, &set)) return false;
  der::Reader r(set);
  der::Element a;
  while (!r.atEnd()) {
    if (!r.next(der::kSequence, &a)) return false;
    der::Reader parts(a);
    der::Element oid, values;
    std::string text;
    if (!parts.next(der::kOid, &oid) || !der::oidText(oid, &text) ||
        !parts.next(der::kSet, &values))
      return false;
    if (text != type) continue;
    der::Reader v(values);
    *wellFormed = v.next(value) && v.atEnd();
    return *wellFormed;
  }
  *wellFormed = true;
  return false;
}

}  // namespace

bool signSm2SignedData(X509* cert, EVP_PKEY* key, const std::string& data, bool detached,
                       std::string* der) {
  std::string digest;
  const std::string signer = issuerAndSerialNumber(cert);
  if (signer.empty() || !digestBytes(EVP_sm3(), data, &digest)) return false;
  const std::string attributes =
      der::setOf({attribute(oids::kContentTypeAttribute, der::oid(oids::kSm2Data)),
                  attribute(oids::kSigningTimeAttribute, der::time(std::time(nullptr))),
                  attribute(oids::kMessageDigestAttribute, der::octetString(digest))});
  std::string signature;
  if (!signData(key, EVP_sm3(), attributes, &signature)) return false;
  // In the SignerInfo the same set is tagged [0] IMPLICIT.
  std::string implicitAttributes = attributes;
  implicitAttributes[0] = char(der::kContext | der::kConstructed | 0);

  const std::string certificate =
      platform::openssl::encoded([&](unsigned char** out) { return i2d_X509(cert, out); });
  if (certificate.empty()) return false;

  const std::string signerInfo = der::sequence(
      der::integer(1) + signer + algorithmIdentifier(oids::kSm3) + implicitAttributes +
      algorithmIdentifier(oids::kSm2WithSm3) + der::octetString(signature));
  const std::string contentInfo = der::sequence(
      der::oid(oids::kSm2Data) +
      (detached ? std::string()
                : der::tlv(der::kContext | der::kConstructed | 0, der::octetString(data))));
  const std::string signedData = der::sequence(
      der::integer(1) + der::setOf({algorithmIdentifier(oids::kSm3)}) + contentInfo +
      der::tlv(der::kContext | der::kConstructed | 0, certificate) + der::setOf({signerInfo}));
  *der = der::sequence(der::oid(oids::kSm2SignedData) +
                       der::tlv(der::kContext | der::kConstructed | 0, signedData));
  return true;
}

bool isSm2SignedData(const std::string& bytes) {
  der::Reader top(bytes);
  der::Element info, oid;
  std::string text;
  if (!top.next(der::kSequence, &info)) return false;
  der::Reader r(info);
  return r.next(der::kOid, &oid) && der::oidText(oid, &text) && text == oids::kSm2SignedData;
}

bool Sm2SignedData::load(const std::string& bytes) {
  *this = Sm2SignedData();
  constexpr uint8_t kTag0 = der::kContext | der::kConstructed | 0;
  constexpr uint8_t kTag1 = der::kContext | der::kConstructed | 1;
  der::Reader top(bytes);
  der::Element info, oid, explicitContent, signedData;
  std::string text;
  if (!top.next(der::kSequence, &info) || !top.atEnd()) return false;
  der::Reader r(info);
  if (!r.next(der::kOid, &oid) || !der::oidText(oid, &text) || text != oids::kSm2SignedData ||
      !r.next(kTag0, &explicitContent))
    return false;
  der::Reader e(explicitContent);
  if (!e.next(der::kSequence, &signedData)) return false;

  der::Reader s(signedData);
  der::Element version, digestAlgorithms, contentInfo, certificates, signerInfos;
  if (!s.next(der::kInteger, &version) || !s.next(der::kSet, &digestAlgorithms) ||
      !s.next(der::kSequence, &contentInfo))
    return false;
  der::Reader c(contentInfo);
  der::Element contentType, wrapped, octets;
  if (!c.next(der::kOid, &contentType) || !der::oidText(contentType, &text) || !isDataType(text))
    return false;
  if (c.next(kTag0, &wrapped)) {
    der::Reader w(wrapped);
    if (!(w.next(der::kOctetString, &octets) ||
          w.next(der::kOctetString | der::kConstructed, &octets)) ||
        !der::octets(octets, &content_))
      return false;
    hasContent_ = true;
  }
  if (s.next(kTag0, &certificates)) {
    der::Reader list(certificates);
    der::Element cert;
    while (!list.atEnd()) {
      if (!list.next(&cert)) return false;
      Certificate parsed = Certificate::fromDer(cert.encoding());
      if (parsed) certificates_.push_back(std::move(parsed));
    }
  }
  der::Element crls;
  s.next(kTag1, &crls);
  if (!s.next(der::kSet, &signerInfos)) return false;

  der::Reader infos(signerInfos);
  der::Element info1;
  while (!infos.atEnd()) {
    if (!infos.next(der::kSequence, &info1)) return false;
    der::Reader si(info1);
    der::Element siVersion, id, digestAlgorithm, attributes, signatureAlgorithm, signature;
    Signer signer;
    if (!si.next(der::kInteger, &siVersion) || !si.next(&id) ||
        !si.next(der::kSequence, &digestAlgorithm) ||
        !algorithmOf(digestAlgorithm, &signer.digestAlgorithm))
      return false;
    signer.id = id.encoding();
    if (si.next(kTag0, &attributes)) {
      signer.hasAttributes = true;
      signer.attributes = attributes.encoding();
      signer.attributes[0] = char(der::kSet);
    }
    if (!si.next(der::kSequence, &signatureAlgorithm) ||
        !algorithmOf(signatureAlgorithm, &signer.signatureAlgorithm) ||
        !(si.next(der::kOctetString, &signature) ||
          si.next(der::kOctetString | der::kConstructed, &signature)) ||
        !der::octets(signature, &signer.signature))
      return false;
    signers_.push_back(std::move(signer));
  }
  return !signers_.empty();
}

X509* Sm2SignedData::certificateOf(const Signer& signer) const {
  der::Reader r(signer.id);
  der::Element id;
  if (!r.next(&id)) return nullptr;
  for (const Certificate& cert : certificates_)
    if (namesCertificate(id, cert.get())) return cert.get();
  return nullptr;
}

std::vector<Certificate> Sm2SignedData::signers() const {
  std::vector<Certificate> found;
  for (const Signer& signer : signers_)
    if (X509* cert = certificateOf(signer)) found.push_back(Certificate::fromX509(cert));
  return found;
}

bool Sm2SignedData::verify(const std::string& content, X509_STORE* store, LastError* error) const {
  std::string digest;
  if (!digestBytes(EVP_sm3(), content, &digest)) {
    error->set(kErrCrypto, "the content's digest cannot be computed");
    return false;
  }
  for (const Signer& signer : signers_) {
    X509* cert = certificateOf(signer);
    if (!cert) {
      error->set(kErrNoCertificate, "the signer's certificate is not in the signed data");
      return false;
    }
    EVP_PKEY* publicKey = X509_get0_pubkey(cert);
    if (signer.digestAlgorithm != oids::kSm3 || !isSm2Signature(signer.signatureAlgorithm) ||
        !isSm2Key(publicKey)) {
      error->set(kErrUnsupportedAlgorithm, "unsupported signature algorithm " +
                                               signer.signatureAlgorithm + " with digest " +
                                               signer.digestAlgorithm);
      return false;
    }
    bool valid = true;
    if (signer.hasAttributes) {
      der::Element value;
      bool wellFormed = false;
      std::string signedDigest, type;
      valid =
          attributeValue(signer.attributes, oids::kMessageDigestAttribute, &value, &wellFormed) &&
          value.tag == der::kOctetString && der::octets(value, &signedDigest) &&
          signedDigest == digest;
      if (valid &&
          attributeValue(signer.attributes, oids::kContentTypeAttribute, &value, &wellFormed))
        valid = der::oidText(value, &type) && isDataType(type);
      valid = valid && wellFormed;
    }
    valid =
        valid && verifyData(publicKey, EVP_sm3(),
                            signer.hasAttributes ? signer.attributes : content, signer.signature);
    if (!valid) {
      error->set(kErrSignatureMismatch, "the signature does not verify");
      return false;
    }
    platform::openssl::StoreCtxPtr ctx(X509_STORE_CTX_new());
    platform::openssl::CertRefStackPtr untrusted(sk_X509_new_null());
    for (const Certificate& c : certificates_)
      if (untrusted) sk_X509_push(untrusted.get(), c.get());
    if (!ctx || !untrusted || X509_STORE_CTX_init(ctx.get(), store, cert, untrusted.get()) != 1 ||
        X509_verify_cert(ctx.get()) != 1) {
      error->set(kErrUntrustedSigner, "the signer's certificate is not trusted");
      return false;
    }
  }
  return true;
}

}  // namespace quenlida

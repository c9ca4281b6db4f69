#pragma once
// A parsed certificate, as the platform's certificate context holds one (CryptoAPI's
// CertCreateCertificateContext), with the renderings the module reads from it: names as X.500
// text in CryptoAPI's CERT_X500_NAME_STR form, the intended key usage, the serial number as
// CryptoAPI stores it, the validity.
#include <openssl/types.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>
#include <memory>

// One attribute of a name: its X.500 key as CryptoAPI writes it ("CN", "S", "E", "DC", ...,
// "OID.1.2.3" for one without a key), its value, and the RDN it belongs to.
struct X500Attribute {
  QString key;
  QString value;
  int rdn = 0;
};

class CertContext {
 public:
  // Null when the bytes are not an X.509 certificate in DER.
  static std::unique_ptr<CertContext> Create(const unsigned char* der, size_t length);
  ~CertContext();
  CertContext(const CertContext&) = delete;
  CertContext& operator=(const CertContext&) = delete;

  const X509* Certificate() const { return m_cert; }

  // The first byte of the key-usage bits (0x80 digital signature, 0x20 key encipherment, ...);
  // false when the certificate has no key-usage information.
  bool IntendedKeyUsage(unsigned char* firstByte) const;
  // The dotted identifier of the certificate's own signature algorithm.
  QString SignatureAlgorithm() const;
  // The serial number's encoded octets, most significant first, a leading 00 sign byte included.
  QByteArray SerialNumber() const;
  // The validity in local time; false when an instant cannot be converted. An instant before the
  // year 1900 is given as time value 0.
  bool Validity(QDateTime* notBefore, QDateTime* notAfter) const;

  // The names' attributes in certificate order; false when a value cannot be read as text.
  bool IssuerAttributes(QVector<X500Attribute>* out) const;
  bool SubjectAttributes(QVector<X500Attribute>* out) const;

 private:
  explicit CertContext(X509* cert) : m_cert(cert) {}
  X509* m_cert;
};

// The X.500 text of a name in CryptoAPI's form: RDNs in certificate order separated by ", ",
// the attributes of one RDN by " + ", each as key=value; a value is put in double quotes (its
// own quotes doubled) when it is empty, begins or ends with white space, or holds one of
// , + = " < > # ; or a line break. At most `maxChars` - 1 UTF-16 units are kept, as a
// rendering into a buffer of `maxChars` wide characters keeps them.
QString X500NameText(const QVector<X500Attribute>& attributes, int maxChars);

// The first value of the attribute with that key; empty when there is none.
QString X500Value(const QVector<X500Attribute>& attributes, const QString& key);

#include "cert_context.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// CryptoAPI's X.500 keys of the attribute types a certificate name usually holds.
QString keyOf(const ASN1_OBJECT* type) {
  switch (OBJ_obj2nid(type)) {
    case NID_commonName:
      return "CN";
    case NID_localityName:
      return "L";
    case NID_organizationName:
      return "O";
    case NID_organizationalUnitName:
      return "OU";
    case NID_countryName:
      return "C";
    case NID_stateOrProvinceName:
      return "S";
    case NID_streetAddress:
      return "STREET";
    case NID_domainComponent:
      return "DC";
    case NID_pkcs9_emailAddress:
      return "E";
    case NID_title:
      return "T";
    case NID_givenName:
      return "G";
    case NID_initials:
      return "I";
    case NID_serialNumber:
      return "SERIALNUMBER";
    case NID_surname:
      return "SN";
    default:
      break;
  }
  char dotted[128];
  const int n = OBJ_obj2txt(dotted, sizeof dotted, type, 1);
  return "OID." + QString::fromLatin1(dotted, n > 0 && n < int(sizeof dotted) ? n : 0);
}

bool isText(int type) {
  switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_GENERALSTRING:
      return true;
    default:
      return false;
  }
}

bool valueOf(const ASN1_STRING* data, QString* out) {
  if (!isText(ASN1_STRING_type(data))) {
    // Values that are not text are shown as the hexadecimal of their bytes.
    QByteArray bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                     ASN1_STRING_length(data));
    *out = "#" + QString::fromLatin1(bytes.toHex().toUpper());
    return true;
  }
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0) return false;
  *out = QString::fromUtf8(reinterpret_cast<const char*>(utf8), n);
  OPENSSL_free(utf8);
  return true;
}

bool attributesOf(const X509_NAME* name, QVector<X500Attribute>* out) {
  out->clear();
  if (!name) return false;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    X500Attribute a;
    a.key = keyOf(X509_NAME_ENTRY_get_object(entry));
    a.rdn = X509_NAME_ENTRY_set(entry);
    if (!valueOf(X509_NAME_ENTRY_get_data(entry), &a.value)) return false;
    out->push_back(a);
  }
  return true;
}

bool isSpace(QChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

QString quoted(const QString& value) {
  static const QString kSpecial = QStringLiteral(",+=\"<>#;\n");
  bool quote = value.isEmpty() || isSpace(value.front()) || isSpace(value.back());
  for (QChar c : value)
    if (kSpecial.contains(c)) quote = true;
  if (!quote) return value;
  QString text = value;
  text.replace('"', QStringLiteral("\"\""));
  return '"' + text + '"';
}

bool localTime(const ASN1_TIME* t, QDateTime* out) {
  struct tm tm {};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  if (tm.tm_year + 1900 < 1900) {
    *out = QDateTime::fromSecsSinceEpoch(0).toLocalTime();
    return true;
  }
  const QDateTime utc(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                      QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
  if (!utc.isValid()) return false;
  *out = utc.toLocalTime();
  return out->isValid();
}

}  // namespace

std::unique_ptr<CertContext> CertContext::Create(const unsigned char* der, size_t length) {
  if (!der || length == 0) return nullptr;
  const unsigned char* p = der;
  X509* cert = d2i_X509(nullptr, &p, long(length));
  if (!cert) return nullptr;
  return std::unique_ptr<CertContext>(new CertContext(cert));
}

CertContext::~CertContext() { X509_free(m_cert); }

bool CertContext::IntendedKeyUsage(unsigned char* firstByte) const {
  X509* cert = const_cast<X509*>(m_cert);
  if (!(X509_get_extension_flags(cert) & EXFLAG_KUSAGE)) return false;
  *firstByte = static_cast<unsigned char>(X509_get_key_usage(cert) & 0xFF);
  return true;
}

QString CertContext::SignatureAlgorithm() const {
  const X509_ALGOR* algorithm = nullptr;
  X509_get0_signature(nullptr, &algorithm, m_cert);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  char dotted[128];
  const int n = oid ? OBJ_obj2txt(dotted, sizeof dotted, oid, 1) : 0;
  return QString::fromLatin1(dotted, n > 0 && n < int(sizeof dotted) ? n : 0);
}

QByteArray CertContext::SerialNumber() const {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(m_cert);
  unsigned char* der = nullptr;
  const int n = i2d_ASN1_INTEGER(const_cast<ASN1_INTEGER*>(serial), &der);
  QByteArray octets;
  if (n > 2) {
    // Tag, then the length in short or long form, then the octets.
    int at = 1;
    const unsigned char first = der[at++];
    if (first & 0x80) at += first & 0x7F;
    if (at < n) octets = QByteArray(reinterpret_cast<const char*>(der + at), n - at);
  }
  OPENSSL_free(der);
  return octets;
}

bool CertContext::Validity(QDateTime* notBefore, QDateTime* notAfter) const {
  return localTime(X509_get0_notBefore(m_cert), notBefore) &&
         localTime(X509_get0_notAfter(m_cert), notAfter);
}

bool CertContext::IssuerAttributes(QVector<X500Attribute>* out) const {
  return attributesOf(X509_get_issuer_name(m_cert), out);
}

bool CertContext::SubjectAttributes(QVector<X500Attribute>* out) const {
  return attributesOf(X509_get_subject_name(m_cert), out);
}

QString X500NameText(const QVector<X500Attribute>& attributes, int maxChars) {
  QString text;
  for (int i = 0; i < attributes.size(); ++i) {
    const X500Attribute& a = attributes[i];
    if (i > 0)
      text += a.rdn == attributes[i - 1].rdn ? QStringLiteral(" + ") : QStringLiteral(", ");
    text += a.key + '=' + quoted(a.value);
  }
  if (maxChars > 0 && text.size() > maxChars - 1) text.truncate(maxChars - 1);
  return text;
}

QString X500Value(const QVector<X500Attribute>& attributes, const QString& key) {
  for (const X500Attribute& a : attributes)
    if (a.key == key) return a.value;
  return QString();
}

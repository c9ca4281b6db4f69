#include <QDebug>
#include <vector>

#include "base64_buffer.h"
#include "cert_operator.h"

namespace {

const char kSm2WithSm3[] = "1.2.156.10197.1.501";

// CryptoAPI renders the subject into a buffer of this many wide characters.
constexpr int kSubjectChars = 6000;

}  // namespace

bool CCertOperator::ParseCert(const QString base64, t_cert_info& info) {
  try {
    qDebug().noquote() << "ParseCert---Start():" + base64;
    const QByteArray text = base64.toUtf8();
    // Room for all the text can hold: a certificate of any size is parsed whole.
    std::vector<unsigned char> der(size_t(text.size()) / 4 * 3 + 3);
    size_t length = der.size();
    if (!CBase64Buffer::Decode(text.constData(), size_t(text.size()), der.data(), length))
      return false;
    const std::unique_ptr<CertContext> context = CertContext::Create(der.data(), length);
    if (!context) return false;
    // A certificate without key usage keeps kind unknown but still gets its names and dates.
    unsigned char usage = 0;
    if (context->IntendedKeyUsage(&usage)) {
      const bool sm2 = context->SignatureAlgorithm() == QLatin1String(kSm2WithSm3);
      if (usage & 0x80)
        info.kind = sm2 ? 2 : 0;
      else if (usage & 0x20)
        info.kind = sm2 ? 3 : 1;
    }
    if (!CertContextParse(*context, info)) {
      qWarning().noquote() << "ParseCert---end: CertContextParse faild" + base64;
      return false;
    }
    qDebug() << "ParseCert---end; OK";
    return true;
  } catch (...) {
    return false;
  }
}

bool CCertOperator::CertContextParse(const CertContext& context, t_cert_info& info) {
  try {
    QVector<X500Attribute> issuer;
    // An issuer that cannot be read leaves only issuerCN empty.
    if (context.IssuerAttributes(&issuer)) info.issuerCN = X500Value(issuer, "CN");
    QVector<X500Attribute> subject;
    if (!context.SubjectAttributes(&subject)) return false;
    info.subjectDN = X500NameText(subject, kSubjectChars).toUpper();
    // Each part is the value of its own attribute type, never a piece of the whole text: "DC="
    // holds no country and a quoted "A, B" is one organization.
    info.subjectCN = X500Value(subject, "CN").toUpper();
    info.organization = X500Value(subject, "O").toUpper();
    info.country = X500Value(subject, "C").toUpper();
    info.orgUnit = X500Value(subject, "OU").toUpper();
    info.region = (X500Value(subject, "S") + X500Value(subject, "L")).toUpper();
    info.serialHex = QString::fromLatin1(context.SerialNumber().toHex());
    QDateTime notBefore, notAfter;
    if (!context.Validity(&notBefore, &notAfter)) return false;
    info.notBefore = notBefore;
    info.notAfter = notAfter;
    return true;
  } catch (...) {
    return false;
  }
}

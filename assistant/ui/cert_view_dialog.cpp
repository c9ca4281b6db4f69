#include "cert_view_dialog.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QApplication>
#include <QDebug>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <string_view>

#include "cert_viewer.h"
#include "platform/text.h"

namespace {

struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};

QString bioText(const std::function<int(BIO*)>& print) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  if (!bio || print(bio.get()) <= 0) return QString();
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return QString::fromUtf8(data, static_cast<int>(n)).trimmed();
}

// A distinguished name as Windows lists it: the most specific part first ("CN = x, O = y").
QString nameText(X509_NAME* name) {
  return bioText([name](BIO* b) {
    return X509_NAME_print_ex(
        b, name, 0,
        (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) | ASN1_STRFLGS_UTF8_CONVERT | XN_FLAG_DN_REV);
  });
}

QString timeText(const ASN1_TIME* t) {
  return bioText([t](BIO* b) { return ASN1_TIME_print(b, t); });
}

QString hexBytes(const unsigned char* p, int n, const char* separator) {
  const QString hex = QString::fromStdString(
      platform::hexEncode(std::string_view(reinterpret_cast<const char*>(p), size_t(n))));
  QStringList parts;
  for (int i = 0; i < hex.size(); i += 2) parts << hex.mid(i, 2);
  return parts.join(separator);
}

QString extensionText(X509* cert, int nid) {
  const int at = X509_get_ext_by_NID(cert, nid, -1);
  if (at < 0) return QString();
  X509_EXTENSION* ext = X509_get_ext(cert, at);
  return bioText([ext](BIO* b) { return X509V3_EXT_print(b, ext, 0, 0); });
}

QString publicKeyText(X509* cert) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  if (!key) return QString();
  QString kind = QString::fromLatin1(EVP_PKEY_get0_type_name(key));
  if (EVP_PKEY_is_a(key, "RSA")) {
    kind = "RSA";
  } else if (EVP_PKEY_is_a(key, "SM2")) {
    kind = "ECC (SM2)";
  } else if (EVP_PKEY_is_a(key, "EC")) {
    char group[80] = {0};
    size_t len = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof group, &len) == 1)
      kind = QString("ECC (%1)").arg(QString::fromLatin1(group));
  }
  return QString("%1 (%2 Bits)").arg(kind).arg(EVP_PKEY_get_bits(key));
}

}  // namespace

QVector<QPair<QString, QString>> certificateFields(const QByteArray& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
  std::unique_ptr<X509, Free> cert(d2i_X509(nullptr, &p, der.size()));
  // Trailing bytes after the certificate mean the text was not one certificate.
  if (!cert || p != reinterpret_cast<const unsigned char*>(der.constData()) + der.size()) return {};
  X509* c = cert.get();
  const ASN1_INTEGER* serial = X509_get0_serialNumber(c);
  unsigned char sha1[EVP_MAX_MD_SIZE];
  unsigned int shaLen = 0;
  X509_digest(c, EVP_sha1(), sha1, &shaLen);
  QVector<QPair<QString, QString>> fields = {
      {QString::fromUtf8("版本"), QString("V%1").arg(X509_get_version(c) + 1)},
      {QString::fromUtf8("序列号"), hexBytes(serial->data, serial->length, " ")},
      {QString::fromUtf8("签名算法"), OBJ_nid2ln(X509_get_signature_nid(c))},
      {QString::fromUtf8("颁发者"), nameText(X509_get_issuer_name(c))},
      {QString::fromUtf8("有效期从"), timeText(X509_get0_notBefore(c))},
      {QString::fromUtf8("到"), timeText(X509_get0_notAfter(c))},
      {QString::fromUtf8("使用者"), nameText(X509_get_subject_name(c))},
      {QString::fromUtf8("公钥"), publicKeyText(c)},
  };
  const struct {
    const char* label;
    int nid;
  } extensions[] = {{"基本约束", NID_basic_constraints},
                    {"密钥用法", NID_key_usage},
                    {"增强型密钥用法", NID_ext_key_usage},
                    {"使用者可选名称", NID_subject_alt_name},
                    {"使用者密钥标识符", NID_subject_key_identifier},
                    {"授权密钥标识符", NID_authority_key_identifier}};
  for (const auto& e : extensions) {
    const QString text = extensionText(c, e.nid);
    if (!text.isEmpty()) fields.push_back({QString::fromUtf8(e.label), text});
  }
  fields.push_back({QString::fromUtf8("指纹"), hexBytes(sha1, static_cast<int>(shaLen), "")});
  return fields;
}

CertViewDialog::CertViewDialog(const QVector<QPair<QString, QString>>& fields, QWidget* parent)
    : QDialog(parent) {
  setObjectName("CertViewDialog");
  setWindowTitle(QString::fromUtf8("证书"));
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(QString::fromUtf8("证书信息"), this);
  layout->addWidget(heading);
  table_ = new QTableWidget(fields.size(), 2, this);
  table_->setHorizontalHeaderLabels({QString::fromUtf8("字段"), QString::fromUtf8("值")});
  table_->verticalHeader()->hide();
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setStretchLastSection(true);
  for (int row = 0; row < fields.size(); ++row) {
    table_->setItem(row, 0, new QTableWidgetItem(fields[row].first));
    table_->setItem(row, 1, new QTableWidgetItem(fields[row].second));
  }
  layout->addWidget(table_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
  resize(560, 460);
}

QString CertViewDialog::fieldText(const QString& name) const {
  for (int row = 0; row < table_->rowCount(); ++row)
    if (table_->item(row, 0)->text() == name) return table_->item(row, 1)->text();
  return QString();
}

namespace {

bool showCertificate(const QByteArray& der, WId parent) {
  const QVector<QPair<QString, QString>> fields = certificateFields(der);
  if (fields.isEmpty()) {
    qWarning() << "ViewCertificate: the text is no certificate";
    return false;
  }
  // The dialog needs the widgets of a GUI program.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    qWarning() << "ViewCertificate: no GUI application to show the dialog in";
    return false;
  }
  CertViewDialog dialog(fields, parent ? QWidget::find(parent) : nullptr);
  dialog.exec();
  return true;
}

}  // namespace

void InstallCertViewDialog() { xcommon::SetCertificateViewer(&showCertificate); }

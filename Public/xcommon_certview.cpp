// Showing a certificate that the pages hold as Base64 text.
#include <QApplication>
#include <QDebug>
#include <QWidget>

#include "cert_view_dialog.h"
#include "xcommon.h"

namespace {

// Base64 as the system's decoder reads it: line breaks and blanks between the characters are
// allowed, anything else outside the alphabet is not.
bool decodeBase64(const QString& text, QByteArray* out) {
  QByteArray bytes = text.toLocal8Bit();
  bytes.replace(' ', "").replace('\t', "").replace('\r', "").replace('\n', "");
  if (bytes.isEmpty()) return false;
  const QByteArray::FromBase64Result r =
      QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
  if (!r || r.decoded.isEmpty()) return false;
  *out = r.decoded;
  return true;
}

}  // namespace

bool XCommon::ViewCertificate(QString base64Cert, WId parent) {
  try {
    QByteArray der;
    if (!decodeBase64(base64Cert, &der)) {
      qWarning() << "ViewCertificate: the text is no Base64";
      return false;
    }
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
  } catch (...) {
    return false;
  }
}

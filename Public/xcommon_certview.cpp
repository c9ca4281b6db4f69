// Showing a certificate that the pages hold as Base64 text, in the dialog that the program
// installed.
#include <QDebug>
#include <atomic>

#include "cert_viewer.h"
#include "xcommon.h"

namespace {

std::atomic<xcommon::CertificateViewer> g_viewer{nullptr};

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

void xcommon::SetCertificateViewer(CertificateViewer viewer) { g_viewer = viewer; }

bool XCommon::ViewCertificate(QString base64Cert, WId parent) {
  try {
    const xcommon::CertificateViewer viewer = g_viewer;
    if (!viewer) {
      qWarning() << "ViewCertificate: no certificate dialog in this program";
      return false;
    }
    QByteArray der;
    if (!decodeBase64(base64Cert, &der)) {
      qWarning() << "ViewCertificate: the text is no Base64";
      return false;
    }
    return viewer(der, parent);
  } catch (...) {
    return false;
  }
}

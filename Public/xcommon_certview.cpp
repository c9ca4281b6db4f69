// Showing a certificate that the pages hold as Base64 text, in the dialog that the program
// installed.
#include <QDebug>
#include <atomic>
#include <string>

#include "cert_viewer.h"
#include "platform/base64.h"
#include "xcommon.h"

namespace {

std::atomic<xcommon::CertificateViewer> g_viewer{nullptr};

// Base64 as the system's decoder reads it: line breaks and blanks between the characters are
// allowed, anything else outside the alphabet is not.
bool decodeBase64(const QString& text, QByteArray* out) {
  std::string der;
  if (!platform::base64Decode(text.toStdString(), &der) || der.empty()) return false;
  *out = QByteArray::fromStdString(der);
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

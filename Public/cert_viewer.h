#pragma once
// The dialog that XCommon::ViewCertificate shows a certificate in. The common library holds no
// window of its own: a GUI program of the suite installs its dialog when it starts, and without
// one the view answers false and shows nothing, as it does on a PC without the system's
// certificate dialog.
#include <qwindowdefs.h>

#include <QByteArray>

namespace xcommon {

// Shows the certificate `der` (bytes as the page's Base64 gives them) modally over the window
// `parent` (0: none) and returns once the user closed it; false, with nothing shown, when the
// bytes are not one certificate or the program cannot show a dialog.
using CertificateViewer = bool (*)(const QByteArray& der, WId parent);

// The viewer that XCommon::ViewCertificate calls from now on; nullptr: none.
void SetCertificateViewer(CertificateViewer viewer);

}  // namespace xcommon

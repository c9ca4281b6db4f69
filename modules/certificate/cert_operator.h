#pragma once
// The token operations of the certificate module: the export of every certificate that one
// vendor's SKF library can reach, the parsing of a certificate into a t_cert_info, and the change
// of a token's user PIN. A
// CCertOperator has no state; the module makes one for each call.
#include <QString>
#include <QVector>

#include "cert_context.h"
#include "velmora_modules.h"

// One exported certificate and the token that holds it.
struct SKF_CERT_INFO {
  QString cert;       // DER in standard Base64, one line
  QString devSerial;  // serial number of the token device
};

class CCertOperator {
 public:
  // Appends the certificates of every plugged-in token that the library at `skfDll` reaches: by
  // device, then container, the signing certificate before the encryption one. A device whose
  // steps fail is logged and left out, the walk goes on with the next one, and `code` gets the
  // failing step's result. False, with `code` set, when the library cannot be loaded (code 0) or
  // its device list cannot be read, kSkfBindingBusy when another thread held the binding for
  // the whole wait, and 0xFFFF0001 when an exception ended the walk.
  bool ExportCert(QString skfDll, QVector<SKF_CERT_INFO>& out, unsigned long& code);

  // Parses one Base64 certificate into `info`: `kind` from the key usage and the signature
  // algorithm, then what CertContextParse fills. False when the text is not a certificate or its
  // names, serial number or dates cannot be read.
  bool ParseCert(const QString base64, t_cert_info& info);

  // Changes the user PIN of the token whose serial number is `devSerial` through the library at
  // `skfDll`. False with the user's message in `errText` (left alone on success) when it fails.
  bool ChangePinEx(const QString skfDll, const QString devSerial, QString oldPin, QString newPin,
                   QString& errText);
  // The same on the first token the library lists.
  bool ChangePin(const QString skfDll, QString oldPin, QString newPin, QString& errText);

  // Fills the issuer's common name, the subject and its parts, the serial number and the
  // validity from a parsed certificate.
  bool CertContextParse(const CertContext& context, t_cert_info& info);
};

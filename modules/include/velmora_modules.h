#pragma once
// Records that cross the module interface by value, in QVector or one at a time. Both sides are
// built from this header, so the field order is part of that interface and must not change.
#include <QDateTime>
#include <QString>
#include <cstdint>

// One certificate of a token as the certificate module reports it.
struct t_cert_info {
  QString issuerCN;      // common name of the issuer
  QString subjectDN;     // the whole subject as X.500 text, upper-cased
  QString subjectCN;     // subject CN
  QString country;       // subject C
  QString orgUnit;       // subject OU
  QString organization;  // subject O
  QString region;        // subject S and L joined (province, then city)
  QString serialHex;     // serial number, hexadecimal, most significant byte first
  QString reserved;      // never filled
  QString cspName;       // the CSP whose token library found the certificate
  QDateTime notBefore;   // local time
  QDateTime notAfter;    // local time
  // 0 signing RSA, 1 encryption RSA, 2 signing SM2, 3 encryption SM2; -1 while unknown (no key
  // usage that says which).
  int32_t kind = -1;
  QString certBase64;  // DER, standard Base64, one line
  QString skfPath;     // full path of the token library that reached the token
  QString devSerial;   // serial number of the token
  QString keyName;     // display name of the token, from the driver list
};

// One token library found for a CSP.
struct t_skf_dll {
  QString cspName;    // as the driver list names the CSP
  QString skfPath;    // full path, environment variables expanded
  QString imagePath;  // the CSP's own library; not filled
};

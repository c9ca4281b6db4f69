#pragma once
// The interface between the assistant's programs and its three module libraries (Calvessa.dll,
// Dormaine.dll, Estrovel.dll): the records that cross it by value (with those of
// module_records.h) and the module classes. It stands below both sides and includes nothing of
// either. Both sides are built from this header, so the field order of the records and the
// order of each class's virtual operations are that interface and must not change.
//
// A module library exports one C function, getDllObject, which makes a new module object; its
// callers bind nothing else and use the object only through its virtual operations. The module
// host deletes the object through its virtual destructor before it unloads the library.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVector>
#include <cstdint>

#include "module_records.h"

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

// The factory every module library exports under the name "getDllObject".
#define VELMORA_MODULE_FACTORY "getDllObject"

// The certificate module (Calvessa.dll): the certificates of every configured token, and the
// change of a token's user PIN. Operations that reach a token take the process-wide token-library
// binding for their whole run, so two objects of one process may be used from two threads.
class Calvessa {
 public:
  Calvessa();
  Calvessa(const Calvessa& other);
  Calvessa& operator=(const Calvessa& other);

  virtual ~Calvessa();
  // Copies the list of the last GetCertList into `out`.
  virtual bool SetCertList(QVector<t_cert_info>& out);
  // The certificates of every token that the configured CSPs' libraries reach.
  virtual bool GetCertList(QVector<t_cert_info>& out, int& err);
  // Changes the user PIN of the first token the library lists.
  virtual bool ChangePin(QString skfDll, QString oldPin, QString newPin, QString& errText);
  // Changes the user PIN of the token with serial number `devSerial`.
  virtual bool ChangePinEx(QString skfDll, QString devSerial, QString oldPin, QString newPin,
                           QString& errText);
  virtual bool GetRSAListInStore(QVector<t_cert_info>& out, int& err);
  virtual bool GetRSAListByCSP(QVector<t_cert_info>& out);

 private:
  bool GetCfgDLLList();

  QList<t_skf_dll> m_skfList;
  QList<t_skf_dll> m_cspList;
  QVector<t_cert_info> m_certList;
};

// The system-check module (Dormaine.dll): Internet Explorer settings, trusted sites and the
// NetONEX control. The destructor is virtual, so that the host can delete the object; it comes
// after the operations, which keep their places.
class Dormaine {
 public:
  Dormaine();
  Dormaine(const Dormaine& other);
  Dormaine& operator=(const Dormaine& other);

  virtual CHECK_RESULT CheckIeSetting(t_ie_settings* setting);
  virtual bool CheckIeSetting();
  virtual CHECK_RESULT CheckIeOptions(int index);
  virtual CHECK_RESULT CheckIeOptions(t_ie_settings* setting);
  virtual CHECK_RESULT CheckTrustSite(t_trust_site* site);
  virtual CHECK_RESULT CheckTrustSite(int index);
  virtual CHECK_RESULT CheckTrustSiteList();
  virtual CHECK_RESULT RepairTrustSiteList();
  virtual CHECK_RESULT RepairIeSetting(t_ie_settings* setting);
  virtual CHECK_RESULT RepairTrustSite(t_trust_site* site);
  virtual CHECK_RESULT CheckNetonex();
  virtual ~Dormaine();

 private:
  bool GetIeSettinglist();
  bool GetTrustSiteList();

  QVector<t_ie_settings> m_ieSettingList;
  QVector<t_trust_site> m_trustSiteList;
};

// The driver module (Estrovel.dll): the token drivers of the driver list. The destructor is
// virtual for the host, after the operations.
class Estrovel {
 public:
  Estrovel();
  Estrovel(const Estrovel& other);
  Estrovel& operator=(const Estrovel& other);

  virtual bool GetDriverCfgList(QVector<t_driver_info>& list);
  virtual CHECK_RESULT CheckDriver(t_driver_info driver);
  virtual bool CheckDriver(QString vidpid);
  virtual bool DriverInstall(QString vidpid);
  virtual bool DriverUnInstall(QString vidpid);
  virtual CHECK_RESULT CheckAndRepair(int index);
  virtual bool CheckAndRepair();
  virtual CHECK_RESULT RepairDriver(t_driver_info driver);
  virtual ~Estrovel();

 private:
  t_driver_info* GetCurrentDriverInfo(QString vidpid);

  QVector<t_driver_info> m_driverList;
};

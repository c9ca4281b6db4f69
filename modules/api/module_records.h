#pragma once
// The records that the assistant's modules take and give by value besides their own: the result
// codes of checks and repairs and the entries of the shipped lists (iesettings.xml,
// trustsites.xml, driverCfg.xml) that the common library reads. Both sides of the module
// interface are built from this header, so the field order is part of that interface and must
// not change.
#include <QString>

enum CHECK_RESULT {
  CHECK_NORMAL = 0,
  CHECK_REPAIRED = 1,
  CHECK_FAILED = 2,
  CHECK_NEED_REPAIR = 4,
};

// One Internet Explorer registry item of iesettings.xml.
struct t_ie_settings {
  QString id;
  QString key;
  QString subkey;
  QString method;
  QString item;
  QString type;
  QString itemValue;
  QString desc;
  int status = 0;
};

// One trusted site of trustsites.xml.
struct t_trust_site {
  QString id;
  QString desc;
  QString url;
  QString type;
  QString protocal;
  int status = 0;
};

// One token driver of driverCfg.xml.
struct t_driver_info {
  QString desc;
  QString vidpid;
  QString setupExe;
  QString uninstallKey;
  QString processName;
  QString cspName;
  QString InstallPath;
  QString version;
  QString quiteCmd;
  int status = 0;
  QString skfpathx86;
  QString skfpathx64;
};

// The suite's own checks of a PC, run from a suite folder as the assistant's check runs them:
// copied beside the suite's files, it prints one "name=value" line per check on standard output
// (the checks' log goes to standard error).
#include <QByteArray>
#include <QCoreApplication>
#include <QVector>
#include <cstdio>

#include "xcommon.h"

namespace {

void print(const QString& name, const char* value) {
  std::printf("%s=%s\n", name.toUtf8().constData(), value);
}
void print(const QString& name, bool value) { print(name, value ? "true" : "false"); }
void print(const QString& name, CHECK_RESULT value) {
  switch (value) {
    case CHECK_NORMAL:
      return print(name, "normal");
    case CHECK_REPAIRED:
      return print(name, "repaired");
    case CHECK_FAILED:
      return print(name, "failed");
    case CHECK_NEED_REPAIR:
      return print(name, "need repair");
  }
  print(name, "?");
}

}  // namespace

int main(int argc, char** argv) {
  XCommon::MapStandardPaths();
  QCoreApplication app(argc, argv);
  QVector<t_driver_info> drivers;
  if (!XCommon::ParseDriversXml(XCommon::GetAppDirPath() + "config\\driverCfg.xml", drivers))
    return 1;
  print("drivers", QByteArray::number(drivers.size()).constData());
  for (const t_driver_info& d : drivers) {
    const QString key = "driver." + d.uninstallKey;
    print(key + ".installed", XCommon::QuerySoftIsInstall(d.uninstallKey));
    print(key + ".program", XCommon::CheckDriverInstallPath(d.InstallPath));
    print(key + ".skfPath", XCommon::CheckSKFImagePathEx(d));
    print(key + ".skfLibrary", XCommon::CheckDriverSKFLibraryFile(d));
  }
  print("control", XCommon::CheckSyan());
  print("roots", XCommon::CheckHttpsRootCert());
  print("firefox", XCommon::CheckFireFoxSSLCerts());
  std::fflush(stdout);
  return 0;
}

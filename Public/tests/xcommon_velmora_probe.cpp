// A Qt program named like the assistant, started as the suite's mains start: it prints its
// folders as "key=value" lines. With the argument "late" it maps Qt's locations only after the
// application object exists.
#include <QCoreApplication>
#include <QStandardPaths>
#include <cstdio>
#include <cstring>

#include "platform/machine.h"
#include "xcommon.h"

namespace {

void print(const char* key, const QString& value) {
  std::printf("%s=%s\n", key, value.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv) {
  const bool late = argc > 1 && std::strcmp(argv[1], "late") == 0;
  print("root", QString::fromStdString(platform::machine::root()));
  print("appDataBefore", XCommon::GetAppDataPath());
  if (!late) XCommon::MapStandardPaths();
  QCoreApplication app(argc, argv);
  if (late) XCommon::MapStandardPaths();
  print("appDataAfter", XCommon::GetAppDataPath());
  print("rootAfter", QString::fromStdString(platform::machine::root()));
  print("applicationName", QCoreApplication::applicationName());
  print("appDataClientCfg", XCommon::GetAppDataPath() + "config\\clientCfg.ini");
  print("config", QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
  print("data", QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
  print("temp", QStandardPaths::writableLocation(QStandardPaths::TempLocation));
  print("documents", QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  print("downloads", QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
  print("desktop", QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
  QString download;
  XCommon::GetDownloadDir("install_1.0.0.2_.exe", download);
  print("downloadDir", download);
  return 0;
}

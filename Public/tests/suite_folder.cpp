/*
 * Builds and clears an installed assistant's layout around the running test program, with every
 * path taken from the program's own folder.
 */
#include "suite_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace suitefolder {

namespace {
const char* const kModules[] = {"Calvessa.dll", "Estrovel.dll", "Dormaine.dll"};
}  // namespace

QString ShippedDriverList() {
  return QStringLiteral(VELMORA_SOURCE_DIR "/package/config/driverCfg.xml");
}

bool Install(const QString& driverList) {
  const QString dir = QCoreApplication::applicationDirPath();
  bool ok = QDir().mkpath(dir + "/config");
  // QFile::copy does not overwrite, so an earlier run's file has to go first.
  QFile::remove(dir + "/config/driverCfg.xml");
  // The copy stands left of && so that it runs even after an earlier step failed.
  ok = QFile::copy(driverList, dir + "/config/driverCfg.xml") && ok;
  for (const char* module : kModules) {
    QFile::remove(dir + "/" + module);
    ok = QFile::copy(QString(VELMORA_SUITE_DIR "/") + module, dir + "/" + module) && ok;
  }
  return ok;
}

void Remove() {
  const QString dir = QCoreApplication::applicationDirPath();
  for (const char* module : kModules) QFile::remove(dir + "/" + module);
  QDir(dir + "/config").removeRecursively();
}

}  // namespace suitefolder

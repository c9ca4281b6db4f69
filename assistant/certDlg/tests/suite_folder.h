#pragma once
// The test program's folder as the installed assistant's: the suite's three modules beside the
// program and the shipped driver list in config/, where the main window loads and reads them.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

namespace suitefolder {

inline const char* const kModules[] = {"Calvessa.dll", "Estrovel.dll", "Dormaine.dll"};

// False when a file could not be put in place.
inline bool Install() {
  const QString dir = QCoreApplication::applicationDirPath();
  bool ok = QDir().mkpath(dir + "/config");
  QFile::remove(dir + "/config/driverCfg.xml");
  ok = QFile::copy(VELMORA_SOURCE_DIR "/package/config/driverCfg.xml",
                   dir + "/config/driverCfg.xml") &&
       ok;
  for (const char* module : kModules) {
    QFile::remove(dir + "/" + module);
    ok = QFile::copy(QString(VELMORA_SUITE_DIR "/") + module, dir + "/" + module) && ok;
  }
  return ok;
}

inline void Remove() {
  const QString dir = QCoreApplication::applicationDirPath();
  for (const char* module : kModules) QFile::remove(dir + "/" + module);
  QDir(dir + "/config").removeRecursively();
}

}  // namespace suitefolder

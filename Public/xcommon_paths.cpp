// The program's own folders and Qt's standard locations on the emulated machine.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "xcommon.h"
#include "xcommon_internal.h"

namespace {

namespace kf = platform::knownfolders;

QString programFilePath() { return QString::fromStdString(platform::paths::programPath()); }

// As a Windows Qt program names itself when nobody sets a name: the executable's file name
// without its extension ("Velmora.exe" gives "Velmora"). Taken from the executable itself, so the
// name is the same before the application object exists and after it (Qt on Linux would keep the
// ".exe" once the object exists).
QString programBaseName() {
  const QString file = programFilePath();
  if (!file.isEmpty()) return QFileInfo(file).completeBaseName();
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

QString folder(kf::Folder f) { return QString::fromStdString(kf::path(f)); }

QString profileFolder(const char* name) {
  const QString p = folder(kf::Folder::Profile) + "/" + name;
  QDir().mkpath(p);
  return p;
}

void setEnv(const char* name, const QString& value) { qputenv(name, QFile::encodeName(value)); }

// Qt takes the user's documents, desktop and download folders from this file of the
// configuration folder; without it they would be the Linux home's.
void writeUserDirs(const QString& configHome) {
  const struct {
    const char* key;
    const char* folder;
  } dirs[] = {{"DESKTOP", "Desktop"}, {"DOCUMENTS", "Documents"}, {"DOWNLOAD", "Downloads"},
              {"MUSIC", "Music"},     {"PICTURES", "Pictures"},   {"VIDEOS", "Videos"}};
  QByteArray text;
  for (const auto& d : dirs)
    text += QByteArray("XDG_") + d.key + "_DIR=\"" + QFile::encodeName(profileFolder(d.folder)) +
            "\"\n";
  const QString file = configHome + "/user-dirs.dirs";
  QFile current(file);
  if (current.open(QIODevice::ReadOnly) && current.readAll() == text) return;
  current.close();
  QSaveFile out(file);
  if (out.open(QIODevice::WriteOnly)) {
    out.write(text);
    out.commit();
  }
}

}  // namespace

QString XCommon::GetAppDirPath() {
  QString dir = QString::fromStdString(platform::paths::programDir());
  if (dir.isEmpty()) dir = QDir::currentPath();
  return dir + "\\";
}

QString XCommon::GetAppDataPath() {
  return folder(kf::Folder::RoamingAppData) + "/" + programBaseName();
}

void XCommon::MapStandardPaths() {
  xcommon_detail::guard([&] {
    // The machine root defaults to a folder below XDG_DATA_HOME, which is about to point into
    // the machine itself: pin it first, for this process and the programs it starts.
    if (qEnvironmentVariableIsEmpty("VELMORA_MACHINE_ROOT"))
      setEnv("VELMORA_MACHINE_ROOT", QString::fromStdString(platform::machine::root()));

    const QString local = folder(kf::Folder::LocalAppData);
    setEnv("XDG_CONFIG_HOME", local);
    setEnv("XDG_DATA_HOME", folder(kf::Folder::RoamingAppData));
    setEnv("XDG_CACHE_HOME", local + "/cache");
    setEnv("TMPDIR", folder(kf::Folder::Temp));
    writeUserDirs(local);

    // Qt puts the application name below the configuration and data folders; on Linux its own
    // default keeps the ".exe". A name the program chose itself stays.
    const QString current = QCoreApplication::applicationName();
    const bool qtDefault =
        current.isEmpty() || current == QFileInfo(programFilePath()).fileName() ||
        (QCoreApplication::instance() &&
         current == QFileInfo(QCoreApplication::arguments().value(0)).fileName());
    if (qtDefault) QCoreApplication::setApplicationName(programBaseName());
  });
}

// The binding to XZip.dll, found in the program folder and loaded by its full path, as the
// installation ships it.
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <cstring>
#include <mutex>

#include "platform/paths.h"
#include "updater/threaddoupdatepack.h"
#include "xcommon.h"

namespace {

using UnZipFn = int (*)(const char* zipFile, const char* destDir);

UnZipFn resolveUnZip(const QString& libraryPath) {
  static std::mutex mutex;
  // Loaded once per path and never unloaded: the library stays until the program ends.
  static QHash<QString, QLibrary*> loaded;
  std::lock_guard<std::mutex> lock(mutex);
  QLibrary*& library = loaded[libraryPath];
  if (!library) {
    library = new QLibrary(libraryPath);
    if (!library->load()) {
      qWarning().noquote() << "XZip.dll not loaded: " + library->errorString();
      delete library;
      library = nullptr;
      loaded.remove(libraryPath);
      return nullptr;
    }
  }
  return reinterpret_cast<UnZipFn>(library->resolve("UnZip"));
}

}  // namespace

bool UnZipFile(const QString& programDir, const QString& zipFile, const QString& destDir) {
  const QString libraryPath =
      QString::fromStdString(platform::paths::toNative((programDir + "XZip.dll").toStdString()));
  if (!QFileInfo(libraryPath).isFile()) {
    qWarning().noquote() << "XZip.dll missing: " + libraryPath;
    return false;
  }
  const UnZipFn unzip = resolveUnZip(libraryPath);
  if (!unzip) return false;
  // The library takes paths of at most 260 bytes with their terminating zero; a longer one stays
  // empty and the library refuses it.
  char zipBuffer[260];
  char destBuffer[260];
  std::memset(zipBuffer, 0, sizeof zipBuffer);
  std::memset(destBuffer, 0, sizeof destBuffer);
  XCommon::QStringToChar(QString::fromStdString(platform::paths::toNative(zipFile.toStdString())),
                         zipBuffer);
  XCommon::QStringToChar(QString::fromStdString(platform::paths::toNative(destDir.toStdString())),
                         destBuffer);
  return (unzip(zipBuffer, destBuffer) & 0xff) != 0;
}

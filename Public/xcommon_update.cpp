// The file side of an update: where downloads go, MD5 digests, the update package's manifest and
// the file operations that apply it to the installation.
//
// Paths from the server or from a package are outside input: they are used only where they stay
// inside the folder they belong to, and an installed file is never removed before its
// replacement is complete beside it, so a failure at any step leaves a working installation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>

#include "xcommon.h"
#include "xcommon_internal.h"

namespace {

std::mutex g_clockMutex;
std::function<QDateTime()> g_clock;

// What the file operations set aside, in the order they did so: the installed path and its
// backup. A folder's leftovers (what could not be removed) can only be removed, not restored.
struct SetAside {
  QString installed;
  QString backup;
  bool restorable;
};
std::mutex g_backupsMutex;
QVector<SetAside> g_backups;

void noteBackup(const QString& installed, const QString& backup, bool restorable) {
  std::lock_guard<std::mutex> lock(g_backupsMutex);
  g_backups.append({installed, backup, restorable});
}

QVector<SetAside> takeBackups() {
  std::lock_guard<std::mutex> lock(g_backupsMutex);
  QVector<SetAside> taken;
  taken.swap(g_backups);
  return taken;
}

bool removeAside(const QString& path) {
  const QFileInfo info(path);
  if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
  return QFile::remove(path) || !(info.exists() || info.isSymLink());
}

QString nativeOf(const QString& path) { return xcommon_detail::toNativePath(path); }

bool existsNoFollow(const QString& native) {
  const QFileInfo info(native);
  return info.exists() || info.isSymLink();
}

// Renames without ever replacing what is at the target, so that a backup or a file that appeared
// meanwhile is not lost.
bool renameNoReplace(const QString& from, const QString& to) {
  const QByteArray f = QFile::encodeName(from);
  const QByteArray t = QFile::encodeName(to);
  if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: test, then rename.
  struct stat st;
  if (::lstat(t.constData(), &st) == 0) return false;
  return ::rename(f.constData(), t.constData()) == 0;
}

// Copies the file into a new temporary file beside `dst`, with the source's permissions (program
// files keep their execute bits), written through to the disk. On failure nothing is left.
bool copyBeside(const QString& src, const QString& dst, QString& tmpPath) {
  QFile in(src);
  if (!in.open(QIODevice::ReadOnly)) return false;
  QTemporaryFile out(dst + ".XXXXXX");
  out.setAutoRemove(true);
  if (!out.open()) return false;
  char buffer[64 * 1024];
  for (;;) {
    const qint64 n = in.read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    if (out.write(buffer, n) != n) return false;
  }
  if (!out.flush() || ::fsync(out.handle()) != 0) return false;
  if (!out.setPermissions(QFileInfo(src).permissions())) return false;
  out.setAutoRemove(false);
  tmpPath = out.fileName();
  return true;
}

// Both the replace and the add entry: the new file is complete beside the old one before the old
// one moves aside, and the old one comes back when the new one cannot take its place.
bool placeFile(const QString& logStart, const QString& currentPath, const QString& dstPath) {
  qDebug().noquote() << logStart + currentPath + ",dstFile=" + dstPath;
  const QString src = nativeOf(currentPath);
  if (!QFileInfo(src).isFile()) {
    qWarning() << "current file not exsit";
    return false;
  }
  const QString dst = nativeOf(dstPath);
  const QFileInfo dstInfo(dst);
  if (dstInfo.isDir() && !dstInfo.isSymLink()) {
    qWarning().noquote() << "destination is a folder: " + dst;
    return false;
  }
  QString tmp;
  if (!copyBeside(src, dst, tmp)) {
    qWarning().noquote() << "copy faild: " + dst;
    return false;
  }
  QString backup;
  if (existsNoFollow(dst)) {
    backup = xcommon_detail::backupName(dst);
    if (!renameNoReplace(dst, backup)) {
      qWarning().noquote() << "backup faild: " + backup;
      QFile::remove(tmp);
      return false;
    }
  }
  if (!renameNoReplace(tmp, dst)) {
    qWarning().noquote() << "swap faild: " + dst;
    QFile::remove(tmp);
    if (!backup.isEmpty() && !renameNoReplace(backup, dst)) {
      qCritical().noquote() << "old file left at " + backup;
      noteBackup(dst, backup, true);
    }
    return false;
  }
  if (!backup.isEmpty()) noteBackup(dst, backup, true);
  return true;
}

// A manifest path names something below its base folder: relative, without a drive, never
// climbing with "..". Components of dots and blanks only are what Windows reads as "." or "..".
bool isContainedRelative(const QString& path) {
  if (path.isEmpty() || path.contains(':') || path.startsWith('\\') || path.startsWith('/'))
    return false;
  static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
  static const QRegularExpression dotsAndBlanks(QStringLiteral("^[. ]+$"));
  int named = 0;
  for (const QString& part : path.split(separators, Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (dotsAndBlanks.match(part).hasMatch()) return false;
    ++named;
  }
  return named > 0;
}

// The real place a native path stands for: the symbolic links of its existing part resolved, the
// rest appended. Empty when a dangling link makes the place unknown.
QString realPlace(const QString& native) {
  QString existing = QDir::cleanPath(native);
  QStringList rest;
  for (;;) {
    const QFileInfo info(existing);
    if (info.exists()) {
      const QString real = info.canonicalFilePath();
      return rest.isEmpty() ? real : real + "/" + rest.join('/');
    }
    if (info.isSymLink()) return QString();
    const int slash = existing.lastIndexOf('/');
    if (slash <= 0) return QString();
    rest.prepend(existing.mid(slash + 1));
    existing = existing.left(slash);
  }
}

QString joinWindows(const QString& base, const QString& relative) {
  const bool hasSeparator = base.endsWith('\\') || base.endsWith('/');
  return base + (hasSeparator ? "" : "\\") + relative;
}

bool staysInside(const QString& realBase, const QString& base, const QString& relative) {
  if (!isContainedRelative(relative)) return false;
  const QString real = realPlace(nativeOf(joinWindows(base, relative)));
  return !real.isEmpty() && real.startsWith(realBase + "/");
}

template <typename Entry>
void collect(const QDomDocument& doc, const char* tag, QVector<Entry>& list,
             const std::function<bool(const QDomElement&, Entry&)>& read) {
  const QDomNodeList groups = doc.elementsByTagName(QLatin1String(tag));
  for (int i = 0; i < groups.count(); ++i) {
    for (QDomElement e = groups.at(i).firstChildElement(); !e.isNull();
         e = e.nextSiblingElement()) {
      Entry entry;
      if (read(e, entry)) list.append(entry);
    }
  }
}

bool attributes(const QDomElement& e,
                std::initializer_list<std::pair<const char*, QString*>> want) {
  for (const auto& w : want) {
    *w.second = e.attribute(QLatin1String(w.first));
    if (w.second->isEmpty()) return false;
  }
  return true;
}

template <typename Entry>
bool readFileEntry(const QDomElement& e, Entry& entry) {
  return attributes(
      e, {{"name", &entry.name}, {"currentPath", &entry.currentPath}, {"dstPath", &entry.dstPath}});
}

bool readDeleteEntry(const QDomElement& e, t_update_delete_info& entry) {
  QString folder;
  if (!attributes(e, {{"name", &entry.name}, {"isFloder", &folder}, {"dstPath", &entry.dstPath}}))
    return false;
  entry.isFloder = folder == QLatin1String("yes");
  return true;
}

// A file name from the server is used only as a name: no folder part, no drive, not "." or "..".
bool isPlainFileName(const QString& name) {
  static const QRegularExpression dotsAndBlanks(QStringLiteral("^[. ]+$"));
  return !name.isEmpty() && !name.contains('/') && !name.contains('\\') && !name.contains(':') &&
         !dotsAndBlanks.match(name).hasMatch();
}

}  // namespace

namespace xcommon_detail {

void setClock(std::function<QDateTime()> clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clock = std::move(clock);
}

QString backupName(const QString& path) {
  QDateTime now;
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    now = g_clock ? g_clock() : QDateTime::currentDateTime();
  }
  return path + now.toString(QStringLiteral("yyyy_MM_dd_hhmmss_zzz"));
}

}  // namespace xcommon_detail

void XCommon::GetDownloadDir(QString fileName, QString& path) {
  xcommon_detail::guard([&] {
    if (!isPlainFileName(fileName)) {
      qWarning().noquote() << "download file name refused: " + fileName;
      return;
    }
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (dir.isEmpty()) return;
    if (!QDir(dir).exists()) QDir().mkdir(dir);
    path = dir + "\\" + fileName;
  });
}

bool XCommon::xGetFileMD5(const QString& path, QString& md5) {
  return xcommon_detail::guard(false, [&]() -> bool {
    qDebug() << "xGetFileMD5";
    QFile file(nativeOf(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    QCryptographicHash hash(QCryptographicHash::Md5);
    char buffer[4096];
    for (qint64 done = 0; done < size;) {
      const qint64 n = file.read(buffer, qMin<qint64>(sizeof buffer, size - done));
      if (n <= 0) return false;
      hash.addData(buffer, static_cast<int>(n));
      done += n;
    }
    md5 += QString::fromLatin1(hash.result().toHex());
    return true;
  });
}

bool XCommon::CheckFileMD5(QString path, QString md5) {
  return xcommon_detail::guard(false, [&]() -> bool {
    if (md5.isEmpty()) return false;
    QString digest;
    if (!xGetFileMD5(path, digest)) return false;
    return digest.compare(md5, Qt::CaseInsensitive) == 0;
  });
}

bool XCommon::ParseUpdatePackCfgXml(QString path, QVector<t_update_replace_info>& replaceList,
                                    QVector<t_update_add_info>& addList,
                                    QVector<t_update_delete_info>& deleteList) {
  // A manifest that cannot be read whole gives no entries at all.
  const auto refused = [&] {
    replaceList.clear();
    addList.clear();
    deleteList.clear();
    return false;
  };
  return xcommon_detail::guard(refused, [&]() -> bool {
    qDebug() << "ParseUpdatePackCfgXml ==Start;";
    replaceList.clear();
    addList.clear();
    deleteList.clear();
    QDomDocument doc;
    if (!OpenXmlFile(path, doc)) return false;
    collect<t_update_replace_info>(doc, "replace", replaceList,
                                   readFileEntry<t_update_replace_info>);
    collect<t_update_add_info>(doc, "add", addList, readFileEntry<t_update_add_info>);
    collect<t_update_delete_info>(doc, "delete", deleteList, readDeleteEntry);

    QStringList paths;
    for (const auto& e : replaceList) paths << e.currentPath << e.dstPath;
    for (const auto& e : addList) paths << e.currentPath << e.dstPath;
    for (const auto& e : deleteList) paths << e.dstPath;
    for (const QString& p : paths) {
      if (!isContainedRelative(p)) {
        qWarning().noquote() << "update package refused, path leaves its folder: " + p;
        return refused();
      }
    }
    return true;
  });
}

bool XCommon::CheckUpdatePackPaths(const QString& updateDir, const QString& appDir,
                                   const QVector<t_update_replace_info>& replaceList,
                                   const QVector<t_update_add_info>& addList,
                                   const QVector<t_update_delete_info>& deleteList) {
  return xcommon_detail::guard(false, [&]() -> bool {
    const QString realUpdate = QFileInfo(nativeOf(updateDir)).canonicalFilePath();
    const QString realApp = QFileInfo(nativeOf(appDir)).canonicalFilePath();
    if (realUpdate.isEmpty() || realApp.isEmpty()) return false;
    const auto refuse = [](const QString& p) {
      qWarning().noquote() << "update package refused, path leaves its folder: " + p;
      return false;
    };
    for (const auto& e : replaceList) {
      if (!staysInside(realUpdate, updateDir, e.currentPath)) return refuse(e.currentPath);
      if (!staysInside(realApp, appDir, e.dstPath)) return refuse(e.dstPath);
    }
    for (const auto& e : addList) {
      if (!staysInside(realUpdate, updateDir, e.currentPath)) return refuse(e.currentPath);
      if (!staysInside(realApp, appDir, e.dstPath)) return refuse(e.dstPath);
    }
    for (const auto& e : deleteList)
      if (!staysInside(realApp, appDir, e.dstPath)) return refuse(e.dstPath);
    return true;
  });
}

bool XCommon::UpdateReplaceFile(QString currentPath, QString dstPath) {
  return xcommon_detail::guard(false, [&]() -> bool {
    return placeFile("ReplaceFile Start: currentFile=", currentPath, dstPath);
  });
}

bool XCommon::UpdateAddFile(QString currentPath, QString dstPath) {
  return xcommon_detail::guard(false, [&]() -> bool {
    return placeFile("AddFile Start: currentFile=", currentPath, dstPath);
  });
}

bool XCommon::UpdateDeleteFile(QString dstPath, bool isFloder) {
  return xcommon_detail::guard(false, [&]() -> bool {
    qDebug().noquote() << "DeleteFile Start: dstFile=" + dstPath;
    const QString dst = nativeOf(dstPath);
    const QFileInfo info(dst);
    if (!existsNoFollow(dst)) {
      qWarning() << "current file not exsit";
      return false;
    }
    // A link is removed as a link: what it points to is not the installation's.
    if (!info.isSymLink() && info.isDir() != isFloder) {
      qWarning().noquote() << "DeleteFile: the manifest and the installation disagree on " + dst;
      return false;
    }
    if (info.isSymLink() || !isFloder) {
      if (QFile::remove(dst)) return true;
      const QString aside = xcommon_detail::backupName(dst);
      if (!renameNoReplace(dst, aside)) return false;
      noteBackup(dst, aside, true);
      return true;
    }
    // The folder leaves the installation in one step; what cannot be removed afterwards stays
    // under the backup name.
    const QString aside = xcommon_detail::backupName(dst);
    if (!renameNoReplace(dst, aside)) return false;
    if (!QDir(aside).removeRecursively()) {
      qWarning().noquote() << "DeleteFile: folder partly removed, the rest is at " + aside;
      noteBackup(dst, aside, false);
    }
    return true;
  });
}

bool XCommon::RemoveUpdateBackups() {
  return xcommon_detail::guard(false, [&]() -> bool {
    bool all = true;
    for (const SetAside& b : takeBackups()) {
      if (removeAside(b.backup)) continue;
      qWarning().noquote() << "backup not removed: " + b.backup;
      all = false;
    }
    return all;
  });
}

bool XCommon::RestoreUpdateBackups() {
  return xcommon_detail::guard(false, [&]() -> bool {
    bool all = true;
    const QVector<SetAside> backups = takeBackups();
    for (auto b = backups.crbegin(); b != backups.crend(); ++b) {
      if (!b->restorable) {
        removeAside(b->backup);
        continue;
      }
      if (!existsNoFollow(b->backup)) continue;
      // What the package put there makes way for the old file; a folder in its place is not
      // the package's and stays.
      const QFileInfo now(b->installed);
      if ((now.exists() || now.isSymLink()) && (now.isSymLink() || !now.isDir()))
        QFile::remove(b->installed);
      if (renameNoReplace(b->backup, b->installed)) continue;
      qCritical().noquote() << "old file left at " + b->backup;
      all = false;
    }
    return all;
  });
}

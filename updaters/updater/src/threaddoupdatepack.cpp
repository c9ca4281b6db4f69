#include "updater/threaddoupdatepack.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QRegularExpression>

#include "platform/paths.h"
#include "updater/updatepackowner.h"
#include "xcommon.h"

namespace {

const char kUnzipFailed[] = "升级文件解压失败，请到官网下载最新版本！";
const char kParseFailed[] = "升级文件解析失败，请到官网下载最新版本！";
const char kPathRefused[] = "升级文件含有程序目录以外的路径，已拒绝升级，请到官网下载最新版本！";
const char kSucceeded[] = "新版本升级成功！";
const char kStopped[] = "升级已取消，原有文件已恢复。";
const char kNotRestored[] = "部分原有文件未能恢复，请重新安装最新版本！";
const char kAgentInstaller[] = "TarnwickInstall.exe";

QString native(const QString& path) {
  return QString::fromStdString(platform::paths::toNative(path.toStdString()));
}

bool existsNoFollow(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

// What one application changed, so that a failure or a stop can put the installation back: the
// files that the package added where nothing stood, the folders made for them, and what the
// delete entries moved aside (removed only once the whole package is in). The old files that the
// replace and add entries displaced are kept by the common library until it is told the outcome.
class Journal {
 public:
  // Makes the missing folders between the program folder and the file's folder.
  bool makeParents(const QString& programDir, const QString& file) {
    const QString top = QDir::cleanPath(programDir);
    QStringList missing;
    for (QString dir = QFileInfo(file).absolutePath(); dir.startsWith(top + "/");
         dir = QFileInfo(dir).absolutePath()) {
      const QFileInfo info(dir);
      if (info.isDir()) break;
      if (existsNoFollow(dir)) return false;
      missing.prepend(dir);
    }
    for (const QString& dir : missing) {
      if (!QDir().mkdir(dir)) return false;
      folders_.append(dir);
    }
    return true;
  }
  void addedFile(const QString& file) { files_.append(file); }
  void setAside(const QString& installed, const QString& aside) {
    aside_.append(qMakePair(installed, aside));
  }

  // The package is in: what was displaced goes.
  void commit() {
    XCommon::RemoveUpdateBackups();
    for (const auto& a : aside_) {
      const QFileInfo info(a.second);
      const bool gone = info.isDir() && !info.isSymLink() ? QDir(a.second).removeRecursively()
                                                          : QFile::remove(a.second);
      if (!gone) qWarning().noquote() << "old file not removed: " + a.second;
    }
  }

  // Everything back as it was, newest change first; false when something could not be.
  bool rollBack() {
    bool all = true;
    for (auto a = aside_.crbegin(); a != aside_.crend(); ++a) {
      if (existsNoFollow(a->first) || !QDir().rename(a->second, a->first)) {
        qCritical().noquote() << "old file left at " + a->second;
        all = false;
      }
    }
    if (!XCommon::RestoreUpdateBackups()) all = false;
    for (auto f = files_.crbegin(); f != files_.crend(); ++f) {
      if (existsNoFollow(*f) && !QFile::remove(*f)) {
        qCritical().noquote() << "added file not removed: " + *f;
        all = false;
      }
    }
    for (auto d = folders_.crbegin(); d != folders_.crend(); ++d) {
      if (!QDir().rmdir(*d)) {
        qCritical().noquote() << "added folder not removed: " + *d;
        all = false;
      }
    }
    return all;
  }

 private:
  QStringList files_;
  QStringList folders_;
  QVector<QPair<QString, QString>> aside_;
};

// A file step of a replace or add entry; the old file, when there is one, stays aside with the
// common library.
bool placeFile(Journal& journal, const QString& programDir, const QString& source,
               const QString& destination, bool replace) {
  const QString dst = native(destination);
  if (!journal.makeParents(native(programDir), dst)) return false;
  const bool existed = existsNoFollow(dst);
  const bool ok = replace ? XCommon::UpdateReplaceFile(source, destination)
                          : XCommon::UpdateAddFile(source, destination);
  if (ok && !existed) journal.addedFile(dst);
  return ok;
}

// Moves the installed file or folder aside; it is removed when the whole package is in.
bool deleteFile(Journal& journal, const t_update_delete_info& entry) {
  const QString dst = native(entry.dstPath);
  const QFileInfo info(dst);
  if (!existsNoFollow(dst)) {
    qDebug().noquote() << "delete: already gone, " + dst;
    return true;
  }
  if (!info.isSymLink() && info.isDir() != entry.isFloder) {
    qWarning().noquote() << "delete: the package and the installation disagree on " + dst;
    return false;
  }
  const QString aside =
      dst + QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hhmmss_zzz"));
  if (existsNoFollow(aside) || !QDir().rename(dst, aside)) return false;
  journal.setAside(dst, aside);
  return true;
}

QString stepFailed(const QString& verb, const QString& name) {
  return QString("升级失败：无法%1文件“%2”，原有文件已恢复，请到官网下载最新版本！")
      .arg(verb, name);
}

}  // namespace

namespace update_pack {

int Percentage(int done, int total) {
  if (total <= 0) return 100;
  return static_cast<int>(qint64(done) * 100 / total);
}

bool IsPlainName(const QString& name) {
  static const QRegularExpression dotsAndBlanks(QStringLiteral("^[. ]*$"));
  return !name.contains('/') && !name.contains('\\') && !name.contains(':') &&
         !dotsAndBlanks.match(name).hasMatch();
}

}  // namespace update_pack

ThreadDoUpdatePack::ThreadDoUpdatePack(UpdatePackOwner* owner) : owner_(owner) {}

void ThreadDoUpdatePack::run() {
  const QString version = owner_->PackVersion();
  const QString downloadDir = owner_->DownloadDir();
  const QString programDir = owner_->ProgramDir();
  if (!update_pack::IsPlainName(version)) {
    qWarning().noquote() << "update version refused: " + version;
    emit Sig_UpResultInfo(kUnzipFailed, true);
    return;
  }
  const QString packDir = downloadDir + "\\" + "updatePack_" + version;
  // What an earlier attempt unpacked must not mix with this package.
  QDir(native(packDir)).removeRecursively();
  if (!UnZipFile(programDir, owner_->FinalPath(), downloadDir)) {
    emit Sig_UpResultInfo(kUnzipFailed, true);
    return;
  }
  qDebug() << "unzip file success!";

  if (!XCommon::ParseUpdatePackCfgXml(packDir + "\\" + "updateCfg.xml", replaceList_, addList_,
                                      deleteList_)) {
    qWarning() << "parse update xml file faild";
    emit Sig_UpResultInfo(kParseFailed, true);
    return;
  }
  qDebug() << "parse update xml file success.";
  const QString updateDir = packDir + "\\update\\";
  // A package that only deletes brings no folder of new files.
  QDir().mkpath(native(updateDir));
  if (!XCommon::CheckUpdatePackPaths(updateDir, programDir, replaceList_, addList_, deleteList_)) {
    emit Sig_UpResultInfo(kPathRefused, true);
    return;
  }
  for (auto& e : replaceList_) {
    e.currentPath = updateDir + e.currentPath;
    e.dstPath = programDir + e.dstPath;
  }
  for (auto& e : addList_) {
    e.currentPath = updateDir + e.currentPath;
    e.dstPath = programDir + e.dstPath;
  }
  for (auto& e : deleteList_) e.dstPath = programDir + e.dstPath;

  // A package that lacks one of its files changes nothing.
  QString incomplete;
  const auto missing = [](const QString& source) { return !QFileInfo(native(source)).isFile(); };
  for (const auto& e : replaceList_)
    if (incomplete.isEmpty() && missing(e.currentPath)) incomplete = stepFailed("替换", e.name);
  for (const auto& e : addList_)
    if (incomplete.isEmpty() && missing(e.currentPath)) incomplete = stepFailed("新增", e.name);
  if (!incomplete.isEmpty()) {
    emit Sig_UpResultInfo(incomplete, true);
    return;
  }

  const int total = replaceList_.size() + addList_.size() + deleteList_.size();
  int done = 0;
  Journal journal;
  QString failure;
  const auto step = [&](const QString& text) -> bool {
    if (owner_->StopRequested()) {
      failure = kStopped;
      return false;
    }
    ++done;
    emit Sig_UpdateProcess(text, update_pack::Percentage(done, total));
    return true;
  };
  bool installerReplaced = false;
  QString installerPath;
  for (const auto& e : replaceList_) {
    if (!step("正在替换文件：" + e.name)) break;
    if (!placeFile(journal, programDir, e.currentPath, e.dstPath, true)) {
      failure = stepFailed("替换", e.name);
      break;
    }
    if (e.name == QLatin1String(kAgentInstaller)) {
      installerReplaced = true;
      installerPath = e.dstPath;
    }
  }
  for (int i = 0; failure.isEmpty() && i < addList_.size(); ++i) {
    const auto& e = addList_[i];
    if (!step("正在新增文件：" + e.name)) break;
    if (!placeFile(journal, programDir, e.currentPath, e.dstPath, false))
      failure = stepFailed("新增", e.name);
  }
  for (int i = 0; failure.isEmpty() && i < deleteList_.size(); ++i) {
    const auto& e = deleteList_[i];
    if (!step("正在删除文件：" + e.name)) break;
    if (!deleteFile(journal, e)) failure = stepFailed("删除", e.name);
  }

  if (!failure.isEmpty()) {
    qWarning().noquote() << "update not applied, rolling back: " + failure;
    if (!journal.rollBack()) failure += kNotRestored;
    emit Sig_UpResultInfo(failure, true);
    return;
  }
  journal.commit();
  // The agent's installer runs only once the package is in as a whole: started before, a later
  // failure would put the old installer back under a running new one.
  if (installerReplaced) {
    qDebug() << "Start Install TarnwickInstall.exe";
    XCommon::xOpenProcessEx(installerPath, " /S");
  }
  emit Sig_UpResultInfo(kSucceeded, false);
}

/*
 * Turns a folder tree into values a test can compare, and locks a folder against change. Listing
 * walks the tree and sorts the relative paths, and TreeHash feeds them in that order, with
 * permissions and content, into one SHA-256. MakeImmutable works on its own, and no state is kept
 * between calls.
 */
#include "update_tree.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace update_tree {

QStringList Listing(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    // A link to a folder gets no "/", so it reads as a link and not as a folder.
    out << QDir(folder).relativeFilePath(path) + (info.isDir() && !info.isSymLink() ? "/" : "");
  }
  out.sort();
  return out;
}

QByteArray TreeHash(const QString& folder) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const QString& relative : Listing(folder)) {
    const QString path = folder + "/" + relative;
    const QFileInfo info(path);
    // The zero byte ends each field, so that a name ending in digits can't run into the
    // permissions number.
    hash.addData(relative.toUtf8() + '\0');
    hash.addData(QByteArray::number(int(info.permissions())) + '\0');
    if (info.isSymLink()) {
      hash.addData("link:" + info.symLinkTarget().toUtf8());
    } else if (info.isFile()) {
      QFile f(path);
      if (f.open(QIODevice::ReadOnly)) hash.addData(&f);
    }
    hash.addData("\n", 1);
  }
  return hash.result().toHex();
}

bool MakeImmutable(const QString& path, bool on) {
  if (::geteuid() != 0)
    return QFile::setPermissions(path, on ? QFile::ReadOwner | QFile::ExeOwner
                                          : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The present flags are read first, so that only the immutable bit changes.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace update_tree

#include "update_tree.h"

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

}  // namespace update_tree

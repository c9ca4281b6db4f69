#include "machineid.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>
#include <cstring>

#include "platform/disk.h"
#include "xcommon.h"

namespace machineid {

bool IsValid(const QString& id) { return !id.isEmpty() && id.size() == 32; }

QString FromSource(const QString& source) {
  return QString::fromLatin1(
      QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString StorePath() { return XCommon::GetAppDataPath() + "/UUID/uuid.dat"; }

QString OldStorePath() { return XCommon::GetAppDirPath() + "UUID/uuid.dat"; }

QString ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  // An id file is a few bytes; a larger one is read no further than an id could reach.
  const QString text = QString::fromUtf8(file.read(4096));
  const QStringList words = text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
  return words.isEmpty() ? QString() : words.first();
}

QString LoadStored() {
  // Earlier versions kept the id in the program folder, which a user without rights cannot
  // write: an id found there is still this PC's.
  QString id = ReadFile(OldStorePath());
  if (!IsValid(id)) id = ReadFile(StorePath());
  return IsValid(id) ? id : QString();
}

QString Make() {
  char buffer[500] = {};
  try {
    GetHardDiskSerial(buffer, sizeof buffer);
  } catch (...) {
    buffer[0] = '\0';
  }
  QString source = QString::fromUtf8(buffer);
  if (source.isEmpty()) source = QUuid::createUuid().toString(QUuid::WithBraces);
  return FromSource(source);
}

bool WriteFile(const QString& path, const QString& id) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QByteArray bytes = id.toUtf8();
  return file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace machineid

int GetHardDiskSerial(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const std::string serial = platform::disk::FirstDiskSerial();
  if (serial.empty() || serial.size() >= static_cast<size_t>(size)) return 0;
  std::memcpy(buffer, serial.c_str(), serial.size() + 1);
  return 1;
}

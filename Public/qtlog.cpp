#include "qtlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <mutex>

#include "xcommon.h"

namespace qtlog {

namespace {

std::mutex& ClockMutex() {
  static std::mutex m;
  return m;
}
std::function<QDateTime()>& Clock() {
  static std::function<QDateTime()> clock;
  return clock;
}

QDateTime Now() {
  std::lock_guard<std::mutex> lock(ClockMutex());
  return Clock() ? Clock()() : QDateTime::currentDateTime();
}

const char* LevelWord(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return "Debug:";
    case QtInfoMsg:
      return "Info:";
    case QtWarningMsg:
      return "Warning:";
    case QtCriticalMsg:
      return "Critiacal:";
    case QtFatalMsg:
      return "Error:";
  }
  return "Debug:";
}

// Lines of several threads reach the file whole and in the order they were written.
std::mutex& AppendMutex() {
  static std::mutex m;
  return m;
}

// The folders hold what the user did; they are the user's alone, as the agent's log is.
bool MakeUserFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void AppendLine(const QString& path, const QByteArray& line) {
  const QString logDir = QFileInfo(path).absolutePath();
  const QString appDir = QFileInfo(logDir).absolutePath();
  // A message that finds no folder to go to is dropped: logging never stops the program.
  if (!QDir().mkpath(QFileInfo(appDir).absolutePath()) || !MakeUserFolder(appDir) ||
      !MakeUserFolder(logDir))
    return;
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* data = line.constData();
  size_t left = static_cast<size_t>(line.size());
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

QTextCodec* LocaleCodec() {
  static QTextCodec* codec = QTextCodec::codecForName("GBK");
  return codec;
}

QByteArray FormatLine(QtMsgType type, const QMessageLogContext& context, const QString& msg,
                      const QDateTime& now) {
  // The folders of the build machine stay out of the user's log: the file's own name is enough.
  const QString file = context.file ? QFileInfo(QString::fromUtf8(context.file)).fileName() : "";
  const QString where = QString("File:(%1) Line:(%2) Function:(%3)")
                            .arg(file, QString::number(context.line),
                                 QString::fromUtf8(context.function ? context.function : ""));
  const QString time = QString("[%1] ").arg(now.toString("yyyy-MM-dd hh:mm:ss zzz"));
  const QString line =
      QString("%1 [%2] %3 %4").arg(time, QString::fromLatin1(LevelWord(type)), where, msg);
  return LocaleCodec()->fromUnicode(line + "\r\n");
}

QString LogFolder(const Target& target) {
  QString folder = XCommon::GetAppDataPath();
  if (!target.ownFolderName.isEmpty())
    folder.replace(target.ownFolderName, QStringLiteral("Velmora"), Qt::CaseSensitive);
  return folder + "/log";
}

QString LogFilePath(const Target& target, const QDateTime& now) {
  return LogFolder(target) + "/" + now.toString("yyyy-MM-dd") + target.fileSuffix;
}

void Append(const Target& target, QtMsgType type, const QMessageLogContext& context,
            const QString& msg) {
  // The time is read and formatted under the lock too: Qt's date formatting, run in several
  // threads at once, now and then gives an empty text, and the lines then also stand in the file
  // in the order of their times.
  std::lock_guard<std::mutex> lock(AppendMutex());
  const QDateTime now = Now();
  const QByteArray line = FormatLine(type, context, msg, now);
  AppendLine(LogFilePath(target, now), line);
}

void SetClock(std::function<QDateTime()> clock) {
  std::lock_guard<std::mutex> lock(ClockMutex());
  Clock() = std::move(clock);
}

}  // namespace qtlog

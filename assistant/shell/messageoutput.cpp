#include "messageoutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <mutex>

#include "xcommon.h"

namespace shelllog {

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

void AppendLine(const QString& path, const QByteArray& line) {
  // The folders hold what the user did; they are the user's alone, as the agent's log is.
  const QFileInfo file(path);
  const QString logDir = file.absolutePath();
  ::mkdir(QFile::encodeName(QFileInfo(logDir).absolutePath()).constData(), 0700);
  ::mkdir(QFile::encodeName(logDir).constData(), 0700);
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

QString LogFilePath(const QDateTime& now) {
  return XCommon::GetAppDataPath() + "/log/" + now.toString("yyyy-MM-dd") + "_mainApp_log.log";
}

void SetClock(std::function<QDateTime()> clock) {
  std::lock_guard<std::mutex> lock(ClockMutex());
  Clock() = std::move(clock);
}

}  // namespace shelllog

void MessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
  // The threshold is 0: every level is written. The time is read and formatted under the lock
  // too: Qt's date formatting, run in several threads at once, now and then gives an empty text,
  // and the lines then also stand in the file in the order of their times.
  std::lock_guard<std::mutex> lock(shelllog::AppendMutex());
  const QDateTime now = shelllog::Now();
  const QByteArray line = shelllog::FormatLine(type, context, msg, now);
  shelllog::AppendLine(shelllog::LogFilePath(now), line);
}

// The repair program's log: a file a day in the assistant's log folder, which only the user may
// read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <mutex>

#include "repair/repair_program.h"
#include "xcommon.h"

namespace repair {

namespace {

std::mutex g_logLock;

const char* levelWord(QtMsgType type) {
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

bool makeFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void writeLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  QString folder = XCommon::GetAppDataPath();
  folder.replace("VelmoraCheck", "Velmora");
  if (!QDir().mkpath(QFileInfo(folder).absolutePath()) || !makeFolder(folder)) return;
  const QString logFolder = folder + "/log";
  if (!makeFolder(logFolder)) return;
  const QDateTime now = QDateTime::currentDateTime();
  const QString file = logFolder + "/" + now.toString("yyyy-MM-dd") + "_velmoraCheck_log.log";
  const QString line =
      QString("%1 [%2] %3 %4")
          .arg(QString("[%1] ").arg(now.toString("yyyy-MM-dd hh:mm:ss zzz")), levelWord(type),
               QString("File:(%1) Line:(%2) Function:(%3)")
                   .arg(context.file ? context.file : "")
                   .arg(context.line)
                   .arg(context.function ? context.function : ""),
               message) +
      "\r\n";
  const QByteArray bytes = line.toUtf8();
  std::lock_guard<std::mutex> lock(g_logLock);
  const int fd =
      ::open(QFile::encodeName(file).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
  (void)written;
  ::close(fd);
}

}  // namespace

void installLogHandler() { qInstallMessageHandler(writeLine); }

}  // namespace repair

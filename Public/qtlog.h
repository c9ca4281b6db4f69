#pragma once
// The Qt log of the suite's Qt programs: every message of every level, from any thread, appended
// as one line to a file a day in the folder "log" of the assistant's application data, in the GBK
// code page, each line ended by "\r\n". The programs differ only in the file's name and in the
// name that their own application-data folder carries in place of the assistant's.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTextCodec>
#include <QtGlobal>
#include <functional>

namespace qtlog {

struct Target {
  // What follows the date in the file's name, e.g. "_mainApp_log.log".
  QString fileSuffix;
  // The program's own name in its application-data path, replaced by the assistant's so that
  // every program logs into the assistant's folder; empty for the assistant itself.
  QString ownFolderName;
};

// The code page of the log and of the programs' locale.
QTextCodec* LocaleCodec();

// The line as it is written, "\r\n" included.
QByteArray FormatLine(QtMsgType type, const QMessageLogContext& context, const QString& msg,
                      const QDateTime& now);

// The folder of the target's log files.
QString LogFolder(const Target& target);

// The file that a message logged at `now` goes to.
QString LogFilePath(const Target& target, const QDateTime& now);

// Writes one message; the body of each program's Qt message handler.
void Append(const Target& target, QtMsgType type, const QMessageLogContext& context,
            const QString& msg);

// The clock of the log (the local time); tests set their own, an empty one restores it.
void SetClock(std::function<QDateTime()> clock);

}  // namespace qtlog

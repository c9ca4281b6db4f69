#pragma once
// The assistant's Qt message handler: every message of every level, from any thread, appended as
// one line to the day's file "yyyy-MM-dd_mainApp_log.log" in the log folder of the application
// data, in the GBK code page, each line ended by "\r\n".
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTextCodec>
#include <QtGlobal>
#include <functional>

void MessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& msg);

namespace shelllog {

// The code page of the log and of the repair program's answers.
QTextCodec* LocaleCodec();

// The line as it is written, "\r\n" included.
QByteArray FormatLine(QtMsgType type, const QMessageLogContext& context, const QString& msg,
                      const QDateTime& now);

// The file that a message logged at `now` goes to.
QString LogFilePath(const QDateTime& now);

// The clock of the handler (the local time); tests set their own, an empty one restores it.
void SetClock(std::function<QDateTime()> clock);

}  // namespace shelllog

#pragma once
// The assistant's Qt message handler: the suite's Qt log (qtlog.h) into the day's file
// "yyyy-MM-dd_mainApp_log.log" of the assistant's log folder.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTextCodec>
#include <QtGlobal>
#include <functional>

#include "qtlog.h"

void MessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& msg);

namespace shelllog {

// Where the assistant's lines go.
const qtlog::Target& Target();

inline QTextCodec* LocaleCodec() { return qtlog::LocaleCodec(); }

// The line as it is written, "\r\n" included.
inline QByteArray FormatLine(QtMsgType type, const QMessageLogContext& context, const QString& msg,
                             const QDateTime& now) {
  return qtlog::FormatLine(type, context, msg, now);
}

// The file that a message logged at `now` goes to.
inline QString LogFilePath(const QDateTime& now) { return qtlog::LogFilePath(Target(), now); }

// The clock of the handler (the local time); tests set their own, an empty one restores it.
inline void SetClock(std::function<QDateTime()> clock) { qtlog::SetClock(std::move(clock)); }

}  // namespace shelllog

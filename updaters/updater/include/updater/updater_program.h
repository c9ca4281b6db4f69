#pragma once
// VelmoraUpdate.exe's start and its log.
#include <QString>
#include <QtGlobal>

#include "qtlog.h"

namespace updater {

// The single-instance key of the updater.
extern const char kInstanceName[];

// The program: log, single instance, codec, style sheet, window.
int RunUpdater(int argc, char** argv);

// The updater's Qt message handler: the suite's Qt log, in the day's
// "yyyy-MM-dd_VelmoraUpdate_log.log" of the assistant's log folder.
void MessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& msg);
const qtlog::Target& LogTarget();

}  // namespace updater

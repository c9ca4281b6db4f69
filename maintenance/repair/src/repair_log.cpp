// The repair program's log: the suite's Qt log, a file a day in the assistant's log folder.
#include "qtlog.h"
#include "repair/repair_program.h"

namespace repair {

namespace {

void writeLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  static const qtlog::Target target{QStringLiteral("_velmoraCheck_log.log"),
                                    QStringLiteral("VelmoraCheck")};
  qtlog::Append(target, type, context, message);
}

}  // namespace

void installLogHandler() { qInstallMessageHandler(writeLine); }

}  // namespace repair

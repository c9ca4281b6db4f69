// The updater's log: the suite's Qt log, a file a day in the assistant's log folder.
#include "qtlog.h"
#include "updater/updater_program.h"

namespace updater {

const qtlog::Target& LogTarget() {
  static const qtlog::Target target{QStringLiteral("_VelmoraUpdate_log.log"),
                                    QStringLiteral("VelmoraUpdate")};
  return target;
}

void MessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
  qtlog::Append(LogTarget(), type, context, msg);
}

}  // namespace updater

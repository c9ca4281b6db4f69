/*
 * Passes each Qt message on to a single log target, built on first use and then reused.
 */
#include "messageoutput.h"

namespace shelllog {

const qtlog::Target& Target() {
  static const qtlog::Target target{QStringLiteral("_mainApp_log.log"), QString()};
  return target;
}

}  // namespace shelllog

void MessageOutput(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
  qtlog::Append(shelllog::Target(), type, context, msg);
}

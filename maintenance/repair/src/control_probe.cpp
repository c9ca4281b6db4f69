/*
 * Runs the shared control probes for the repairs and turns each into a plain bool; the reason of a
 * failed one goes to the log.
 */
#include "control_probe.h"

#include <QDebug>
#include <QString>
#include <string>

#include "maintenance/control_probe.h"

namespace repair {

namespace {

bool logged(bool (*probe)(std::string*)) {
  std::string why;
  if (probe(&why)) return true;
  qWarning().noquote() << QString::fromStdString(why);
  return false;
}

}  // namespace

bool netonexCreates() { return logged(maintenance::netonexCreates); }

bool quenlidaCreates() { return logged(maintenance::quenlidaCreates); }

}  // namespace repair

/*
 * Tests whether two signing controls can be created. A refusal and an exception from the creation
 * both come back as false, so the caller needs no handler for them.
 */
#include "syscheck/control_tests.h"

#include <QDebug>
#include <cerrno>

#include "maintenance/control_probe.h"

namespace syscheck {

bool CheckPkcs1NetOneX() {
  qDebug() << "Start CheckPkcs1 NetOnex()";
  try {
    if (maintenance::netonexCreates()) return true;
  } catch (...) {
  }
  qDebug() << "CheckPkcs1NetoneXFaild, GetLastError=" << errno;
  return false;
}

bool CheckPkcs1Quenlida() {
  qDebug() << "start CheckPkcs1Quenlida() 0510";
  try {
    if (maintenance::quenlidaCreates()) {
      qDebug() << " CheckPkcs1Quenlida() 0510 ok";
      return true;
    }
    qDebug() << "CheckPkcs1Quenlida() faild, getLastError = " << errno;
  } catch (...) {
  }
  return false;
}

}  // namespace syscheck

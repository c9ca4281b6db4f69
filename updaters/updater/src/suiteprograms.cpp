#include "updater/suiteprograms.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QThread>

#include "platform/process.h"
#include "xcommon.h"

namespace suite_programs {

namespace {
// Ending a process takes a moment; a process that ignores it for this long is left.
constexpr int kStopBoundMs = 10000;
}  // namespace

QStringList StopOrder() {
  return {"VelmoraServiceProtect.exe", "VelmoraService.exe", "TarnwickProtect.exe", "Tarnwick.exe",
          "Velmora.exe"};
}

QStringList StopAll(QHash<QString, QString>* ranFrom) {
  QStringList running;
  for (const QString& name : StopOrder()) {
    const std::string exe = name.toStdString();
    if (platform::process::findAllByName(exe).empty()) continue;
    running << name;
    if (ranFrom) {
      for (const platform::process::Entry& e : platform::process::list()) {
        if (e.exeName != exe || e.exePath.empty()) continue;
        ranFrom->insert(name, QString::fromStdString(e.exePath));
        break;
      }
    }
    // Every process of the name: a second copy would hold the files as well.
    QDeadlineTimer deadline(kStopBoundMs);
    for (;;) {
      const std::vector<int> pids = platform::process::findAllByName(exe);
      if (pids.empty()) break;
      if (deadline.hasExpired()) {
        qWarning().noquote() << "still running after the stop: " + name;
        break;
      }
      for (int pid : pids) platform::process::terminate(pid);
      QThread::msleep(20);
    }
  }
  return running;
}

void StartAgain(const QStringList& names, bool withAssistant,
                const QHash<QString, QString>& ranFrom) {
  const QStringList order = StopOrder();
  for (auto it = order.crbegin(); it != order.crend(); ++it) {
    if (!names.contains(*it)) continue;
    if (!withAssistant && *it == QLatin1String("Velmora.exe")) continue;
    if (XCommon::FindProcessByName(*it)) continue;
    const QString from = ranFrom.value(*it);
    const QString exe =
        !from.isEmpty() && QFileInfo(from).isFile() ? from : XCommon::GetAppDirPath() + *it;
    // The assistant comes back as the result page's OK would bring it: shown.
    if (*it == QLatin1String("Velmora.exe"))
      XCommon::xOpenProcessExIsHide(*it, exe, false);
    else
      XCommon::xOpenProcessEx(exe, "");
  }
}

}  // namespace suite_programs

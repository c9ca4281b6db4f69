#include "repair/repair_program.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QTextCodec>
#include <QThread>

#include "maintenance/repair_protocol.h"
#include "platform/instance.h"
#include "platform/paths.h"
#include "repair/velmora_check.h"
#include "xcommon.h"

namespace repair {

namespace protocol = maintenance::protocol;
namespace winmsg = platform::winmsg;

namespace {

// A running copy opens its window right after its start.
constexpr int kWindowAppearsMs = 10000;
// A running copy answers the handed-over text only once it has repaired all of it; a driver
// setup alone may take two minutes.
constexpr int kHandOverTimeoutMs = 15 * 60 * 1000;

std::string baseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int handOver(const QStringList& arguments) {
  qDebug() << " %%%%%%%%%%%%%%%  Find Window appWnd = ";
  const std::string text = handOverText(arguments);
  if (text.empty()) return 0;
  QDeadlineTimer deadline(kWindowAppearsMs);
  while (!winmsg::findWindow(protocol::kRepairWindowTitle)) {
    if (deadline.hasExpired()) {
      qWarning() << "the running copy has no window, the command is dropped";
      return 0;
    }
    QThread::msleep(50);
  }
  const long rc = winmsg::sendCopyData(protocol::kRepairWindowTitle, text, kHandOverTimeoutMs);
  if (rc != 0)
    qWarning().noquote() << "the running copy did not take the command, " + QString::number(rc);
  return 0;
}

}  // namespace

bool admitsSender(const winmsg::Sender& sender, const std::string& programDir) {
  if (!winmsg::senderFromFolder(sender, programDir)) return false;
  const std::string name = baseName(sender.exe);
  return name == "Velmora.exe" || name == "VelmoraCheck.exe";
}

std::string handOverText(const QStringList& arguments) {
  std::string text;
  for (int i = 1; i < arguments.size(); ++i) {
    const std::string part = arguments[i].toStdString();
    if (part == protocol::kCloseCommand) continue;
    text += " " + part;
  }
  return text.empty() ? text : text + " ";
}

int runRepairProgram(int argc, char** argv) {
  XCommon::MapStandardPaths();
  installLogHandler();
  qputenv("QML_BAD_GUI_RENDER_LOOP", "1");
  if (QTextCodec* gbk = QTextCodec::codecForName("GBK")) QTextCodec::setCodecForLocale(gbk);
  // The dialog is never shown: on a session without a display the program still serves.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The dialog is never shown, so no window's closing may end the program: only "-closeApp".
  QApplication::setQuitOnLastWindowClosed(false);
  platform::SingleInstance instance(kInstanceName);
  if (!instance.acquire()) return handOver(QApplication::arguments());
  VelmoraCheck dialog;
  dialog.SetCmdList(QApplication::arguments());
  if (!dialog.openWindow()) qWarning() << "the window of the repair program cannot be opened";
  return QApplication::exec();
}

}  // namespace repair

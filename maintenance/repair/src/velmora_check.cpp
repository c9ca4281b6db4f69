/*
 * Receives repair commands, runs them through one CommonCheck and sends its answers back to the
 * assistant. Commands come in two ways: the start's own list, kept by SetCmdList and run by a
 * timer, and WM_COPYDATA texts that reach winEvent from admitted senders. Both end in the same
 * m_check, whose answer sink is SendMessageToAssiant.
 */
#include "repair/velmora_check.h"

#include <QApplication>
#include <QDebug>
#include <QTimer>

#include "maintenance/repair_protocol.h"
#include "native_events.h"
#include "platform/paths.h"
#include "repair/common_check.h"
#include "repair/repair_program.h"
#include "xcommon.h"

namespace protocol = maintenance::protocol;
namespace winmsg = platform::winmsg;

namespace {

// The assistant handles an answer at once on its GUI thread; this only bounds a hung one.
constexpr int kAnswerTimeoutMs = 10000;
constexpr int kStartDelayMs = 1000;

}  // namespace

VelmoraCheck::VelmoraCheck(QWidget* parent) : QDialog(parent) {
  // Owned by the dialog, which lives until the program ends: the modules are unloaded only then.
  m_timer = new QTimer(this);
  m_timer->setInterval(kStartDelayMs);
  // The timeout needs the event loop, so a list set after construction but before exec() is still
  // the one that runs.
  m_timer->start();
  m_check = new CommonCheck(this);
  m_check->setAnswerSink([this](const QString& answer) { SendMessageToAssiant(answer); });
  if (XCommon::IsXP())
    qDebug() << "is  xop-----------";
  else
    qDebug() << "is not xop";
  setWindowTitle(protocol::kRepairWindowTitle);
  connect(m_timer, &QTimer::timeout, this, &VelmoraCheck::StartCheck);
  setHidden(true);
  m_window = new NativeWindow(this);
}

bool VelmoraCheck::openWindow() {
  const std::string folder = platform::paths::programDir();
  return m_window->open(
      protocol::kRepairWindowTitle,
      [this](const winmsg::Message& message) {
        int64_t result = 0;
        winEvent(message, &result);
        return result;
      },
      [folder](const winmsg::Sender& sender) { return repair::admitsSender(sender, folder); },
      [](const winmsg::Sender& sender) {
        qWarning().noquote() << "refused a message of process " + QString::number(sender.pid) +
                                    " (" + QString::fromStdString(sender.exe) + ")";
      });
}

bool VelmoraCheck::winEvent(const winmsg::Message& message, int64_t* result) {
  *result = 0;
  if (message.msg != winmsg::kWmCopyData) return false;
  const std::vector<std::string> parts = protocol::splitMessage(message.data);
  QStringList list;
  for (const std::string& p : parts) list << QString::fromStdString(p);
  qDebug().noquote() << "Reciver---CMD=" + QString::fromStdString(message.data) +
                            ",list=" + list.join(',');
  // Close is tested before anything runs: " -ie(1)_index_r4.0 -closeApp " ends the program and
  // leaves setting 1 unrepaired.
  if (protocol::asksToClose(parts)) {
    // The window goes with the program, once this message has had its answer.
    close();
    // Closing the dialog alone would not end the program, as quitting on the last closed window is
    // switched off.
    QCoreApplication::quit();
    *result = 1;
    return true;
  }
  m_check->StartCheck(list);
  return false;
}

void VelmoraCheck::StartCheck() {
  // The timer repeats every kStartDelayMs; stopping it first keeps the start's list from running a
  // second time.
  m_timer->stop();
  m_check->StartCheck(m_cmdList);
}

void VelmoraCheck::SetCmdList(QStringList strList) {
  qDebug().noquote() << "SetCMD=" + strList.join(',');
  m_cmdList = strList;
}

// The title is read anew for each answer; with none configured or no such window the answer is
// dropped, not queued.
void VelmoraCheck::SendMessageToAssiant(QString strMsg) {
  t_client_cfg cfg;
  XCommon::ReadClientCfg(cfg);
  const std::string title = cfg.appName.toStdString();
  if (title.empty() || !winmsg::findWindow(title)) {
    qWarning().noquote() << "no window of the assistant, the answer is dropped: " + strMsg;
    return;
  }
  const long rc = winmsg::sendCopyData(title, strMsg.toStdString(), kAnswerTimeoutMs);
  if (rc != 0)
    qWarning().noquote() << "the answer " + strMsg + " was not taken, " + QString::number(rc);
}

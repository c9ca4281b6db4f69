/*
 * Brings the assistant up in a fixed order and runs its event loop. Paths are mapped before the
 * log and crash report that use them, and the project's config is read before the guard, whose key
 * and window title come from it. A second start of the same project ends early with 0.
 */
#include "appstart.h"

#include <QApplication>
#include <QDebug>

#include "adjustsize.h"
#include "cert_view_dialog.h"
#include "mainwindowtwo.h"
#include "messageoutput.h"
#include "platform/crashreport.h"
#include "platform/instance.h"
#include "platform/winmsg.h"
#include "uilook.h"
#include "xcommon.h"

namespace shell {

QString SingleInstanceKey(const t_client_cfg& cfg) {
  return cfg.projectId + "_Velmora_ShareMemoryKey";
}

bool IsInstallSwitch(const QStringList& arguments) {
  for (int i = 1; i < arguments.size(); ++i)
    if (arguments[i] == "-install") return true;
  return false;
}

int RunAssistant(int argc, char* argv[]) {
  XCommon::MapStandardPaths();
  qInstallMessageHandler(MessageOutput);
  qputenv("QML_BAD_GUI_RENDER_LOOP", "1");
  platform::crash::installReport(XCommon::GetAppDataPath().toStdString(), "Velmora_");

  QApplication app(argc, argv);
  uilook::InstallFontFallbacks();
  app.setFont(uilook::ApplicationFont());

  t_client_cfg cfg;
  XCommon::ReadClientCfg(cfg);
  const QString title = MainWindowTwo::WindowTitle(cfg);
  platform::SingleInstance guard(SingleInstanceKey(cfg).toStdString());
  if (!guard.acquire()) {
    // The title is built by the same function that names the main window's endpoint, so both sides
    // agree on it.
    const bool found = platform::winmsg::findWindow(title.toStdString());
    qDebug() << " %%%%%%%%%%%%%%%  Find Window appWnd = " << found;
    if (found) platform::winmsg::postMessage(title.toStdString(), platform::winmsg::kWmSecondStart);
    return 0;
  }
  qDebug() << "*********************start******************************************";

  app.setStyleSheet(uilook::ApplicationStyleSheet());
  // The certificate pages open their certificates in the suite's own viewer.
  InstallCertViewDialog();

  const QStringList arguments = QApplication::arguments();
  qDebug() << "Start CMD=" << arguments;
  for (int i = 1; i < arguments.size(); ++i) qDebug() << "S1=" << arguments[i];
  const bool isInstall = IsInstallSwitch(arguments);

  // Must run before the window is built, whose constructor takes its sizes from these ratios.
  AdjustSize::AdjustGuiSize();
  auto window = std::make_unique<MainWindowTwo>(isInstall);
  window->show();
  qDebug() << "*********************end******************************************";
  const int ret = app.exec();
  qDebug() << "*********************terminal **************************ret = " << ret;
  // Released before the window goes, because its destructor may wait 10 seconds for a thread and a
  // new start need not wait for that.
  guard.release();
  window.reset();
  return ret;
}

}  // namespace shell

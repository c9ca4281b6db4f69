/*
 * Starts the updater and runs its event loop. The paths, log handler, environment variable and
 * locale codec are set before QApplication exists; fonts and style sheet follow before the window
 * is built, and the version query starts once it is shown.
 */
#include "updater/updater_program.h"

#include <QApplication>
#include <QFile>
#include <QTextCodec>

#include "platform/instance.h"
#include "uilook.h"
#include "updater/downloadwnd.h"
#include "updater/maincontent.h"
#include "xcommon.h"

namespace updater {

const char kInstanceName[] = "VelmoraClient2.0_update_downlade_D126532-D48A-4EB3-804B-3201CFA88E11";

int RunUpdater(int argc, char** argv) {
  XCommon::MapStandardPaths();
  qInstallMessageHandler(MessageOutput);
  qputenv("QML_BAD_GUI_RENDER_LOOP", "1");
  // Without a GBK codec in this Qt, the default locale codec stays in force.
  if (QTextCodec* gbk = QTextCodec::codecForName("GBK")) QTextCodec::setCodecForLocale(gbk);
  QApplication app(argc, argv);
  // A second updater shows nothing and leaves the first one alone.
  platform::SingleInstance instance(kInstanceName);
  if (!instance.acquire()) return 0;
  uilook::InstallFontFallbacks();
  QFile styleSheet(":/DownloadWnd/Resources/velmora.qss");
  if (styleSheet.open(QIODevice::ReadOnly))
    app.setStyleSheet(QString::fromUtf8(styleSheet.readAll()));
  DownloadWnd window;
  window.show();
  window.DownloadPage()->StartVersionQuery();
  return QApplication::exec();
}

}  // namespace updater

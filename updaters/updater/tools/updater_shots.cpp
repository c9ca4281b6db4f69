// The updater's window in each of its states, as pictures: for a machine without a display (run
// under a virtual one by scripts/updater-screenshots). Usage: updater-shots FOLDER PREFIX
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>

#include "uilook.h"
#include "updater/downloadwnd.h"
#include "updater/infocontent.h"
#include "updater/maincontent.h"
#include "updater/transfer_text.h"
#include "updater/updatetipsdlg.h"
#include "xcommon.h"

namespace {

// Pending layout and paint events are handled first, so that the picture shows what the caller has
// just set.
bool save(QWidget& w, const QString& path) {
  QApplication::processEvents();
  return w.grab().save(path);
}

}  // namespace

int main(int argc, char** argv) {
  XCommon::MapStandardPaths();
  QApplication app(argc, argv);
  // Exit code 2 is for missing arguments, 1 for a picture that could not be saved.
  if (argc < 3) return 2;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString prefix = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(folder);
  uilook::InstallFontFallbacks();
  // Applied before the window is created, so that it has its styled look from the start.
  QFile sheet(":/DownloadWnd/Resources/velmora.qss");
  if (sheet.open(QIODevice::ReadOnly)) app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  bool ok = true;
  {
    DownloadWnd wnd;
    wnd.show();
    MainContent* page = wnd.DownloadPage();
    const qint64 total = 30000000;
    // 45 percent of 30000000 is 13500000; the bar's maximum and value are both derived from this
    // pair.
    const transfer_text::BarRange bar = transfer_text::ProgressBarRange(total * 45 / 100, total);
    page->ProgressBar()->setMaximum(bar.maximum);
    page->ProgressBar()->setValue(bar.value);
    page->SpeedLabel()->setText(transfer_text::SpeedText(1572864));
    page->SizeLabel()->setText(transfer_text::SizeText(total));
    // With &= a failed save doesn't stop the run: the remaining pictures are still made and the
    // exit code reports the failure.
    ok &= save(wnd, folder + "/" + prefix + "-download.png");
    updater::UpdateTipsDlg tips(&wnd);
    // show() and not exec(), which would block here until somebody answered.
    tips.show();
    ok &= save(tips, folder + "/" + prefix + "-stop-question.png");
    tips.close();
    wnd.ShowInfo("新版本升级成功！", false);
    ok &= save(wnd, folder + "/" + prefix + "-success.png");
    wnd.ShowInfo("升级失败：无法替换文件“Calvessa.dll”，原有文件已恢复，请到官网下载最新版本！",
                 true);
    ok &= save(wnd, folder + "/" + prefix + "-failure.png");
  }
  return ok ? 0 : 1;
}

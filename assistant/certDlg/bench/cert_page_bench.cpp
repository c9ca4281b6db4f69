// Times the certificate page as the holder waits for it: the main window of the assistant, with
// the modules beside this program, asked for a fresh list by its RefreshCertList signal, until the
// certificate page has painted the tokens that the list brought. N rounds (default 20) over the
// machine's tokens; the window's log goes to a file, as the assistant's does. Prints the number of
// tokens on the page and the median, fastest and 90th-percentile time per round.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "certdlg/bcertinfodlg.h"
#include "certdlg/threadgetcert.h"
#include "mainwindowtwo.h"
#include "version_box_closer.h"
#include "xcommon.h"

namespace {

QFile* g_log = nullptr;

void toLogFile(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (g_log) g_log->write(text.toUtf8() + '\n');
}

// Notes the first paint of the page once the list of the round has reached it.
class PaintWatch : public QObject {
 public:
  bool listed = false;
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (listed && event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

int main(int argc, char** argv) {
  XCommon::MapStandardPaths();
  QApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
  QFile log(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString("cert-page.log"));
  if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 2;
  g_log = &log;
  qInstallMessageHandler(toLogFile);

  VersionBoxCloser versionBoxes;
  MainWindowTwo window(false);
  QSignalSpy versionResult(&window, &MainWindowTwo::Sig_CheckVersionResult);
  if (!QTest::qWaitFor(
          [&] { return versionResult.count() == 1 && !QApplication::activeModalWidget(); }, 10000))
    return 1;
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  BCertInfoDlg* page = window.CertPage();
  PaintWatch watch;
  page->installEventFilter(&watch);
  // Connected after the window's own ReciveList, so it runs once the page has the list.
  QObject::connect(window.CertThread(), &ThreadGetCert::GetList, &watch,
                   [&watch] { watch.listed = true; });
  window.turnPage(1);
  if (!QTest::qWaitFor([&] { return watch.painted; }, 60000)) {
    std::fprintf(stderr, "cert-page: the first list never reached the page\n");
    return 1;
  }
  const int tokens = page->Tokens().size();
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    watch.listed = watch.painted = false;
    QElapsedTimer timer;
    timer.start();
    emit window.RefreshCertList();
    if (!QTest::qWaitFor([&] { return watch.painted; }, 60000)) {
      std::fprintf(stderr, "cert-page: round %d: the page was not painted\n", i);
      return 1;
    }
    ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    if (page->Tokens().size() != tokens) {
      std::fprintf(stderr, "cert-page: round %d showed %d tokens\n", i, int(page->Tokens().size()));
      return 1;
    }
    // The thread's run is over before the next refresh, which would otherwise be dropped.
    if (!window.CertThread()->wait(60000)) return 1;
  }
  std::sort(ms.begin(), ms.end());
  const double median =
      ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  std::printf("TOKENS %d\nROUNDS %d\nMEDIAN_MS %.2f\nMIN_MS %.2f\nP90_MS %.2f\n", tokens, rounds,
              median, ms.front(), ms[std::min(ms.size() - 1, ms.size() * 9 / 10)]);
  return 0;
}

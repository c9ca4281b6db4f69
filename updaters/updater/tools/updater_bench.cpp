// One update as the updater makes it, without a window: version query, download over HTTPS and
// application, timed, for scripts/bench/update-apply. Prints "download_ms=N apply_ms=N" and ends
// with 0 only when the update succeeded. Its program folder is the installation it updates.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "updater/maincontent.h"
#include "xcommon.h"

int main(int argc, char** argv) {
  XCommon::MapStandardPaths();
  QApplication app(argc, argv);
  MainContent page;
  QElapsedTimer clock;
  qint64 downloaded = -1;
  int rc = 1;
  QObject::connect(&page, &MainContent::Sig_DownSuccess, [&] { downloaded = clock.elapsed(); });
  QObject::connect(&page, &MainContent::Sig_ShowInfo, [&](const QString& text, bool isError) {
    const qint64 total = clock.elapsed();
    std::printf("download_ms=%lld apply_ms=%lld result=%s\n", static_cast<long long>(downloaded),
                static_cast<long long>(downloaded < 0 ? -1 : total - downloaded),
                text.toUtf8().constData());
    rc = isError ? 1 : 0;
    QTimer::singleShot(0, &app, &QApplication::quit);
  });
  clock.start();
  page.StartVersionQuery();
  QApplication::exec();
  return rc;
}

// Times the certificate list as the assistant's certificate thread asks for it: Calvessa.dll
// loaded by the module host from this program's folder, GetCertList called N times (default
// 100) over the machine's tokens. The module's log goes to a file, as the assistant's does.
// Prints the number of certificates and the median, fastest and 90th-percentile time per call.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "loadclass.h"
#include "xcommon.h"

namespace {

QFile* g_log = nullptr;

void toLogFile(QtMsgType, const QMessageLogContext&, const QString& text) {
  if (g_log) g_log->write(text.toUtf8() + '\n');
}

}  // namespace

int main(int argc, char** argv) {
  XCommon::MapStandardPaths();
  QCoreApplication app(argc, argv);
  const int calls = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
  QFile log(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString("cert-list.log"));
  if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 2;
  g_log = &log;
  qInstallMessageHandler(toLogFile);

  LoadClass host;
  if (!host.LoadDll("Calvessa.dll")) {
    std::fprintf(stderr, "cert-list: Calvessa.dll does not load beside the program\n");
    return 1;
  }
  std::vector<double> ms;
  int certificates = -1;
  for (int i = 0; i < calls; ++i) {
    QVector<t_cert_info> list;
    int err = -1;
    QElapsedTimer timer;
    timer.start();
    const bool ok = host.m_certModule->GetCertList(list, err);
    ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    if (!ok || err != 0 || (certificates >= 0 && list.size() != certificates)) {
      std::fprintf(stderr, "cert-list: call %d gave %d certificates (ok %d, err %d)\n", i,
                   int(list.size()), int(ok), err);
      return 1;
    }
    certificates = list.size();
  }
  std::sort(ms.begin(), ms.end());
  const double median =
      ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  std::printf("CERTIFICATES %d\nCALLS %d\nMEDIAN_MS %.2f\nMIN_MS %.2f\nP90_MS %.2f\n", certificates,
              calls, median, ms.front(), ms[std::min(ms.size() - 1, ms.size() * 9 / 10)]);
  return 0;
}

// The certificate thread when the certificate module cannot be loaded: a run publishes nothing
// and announces nothing, and still ends with its flag cleared.
#include <QMutexLocker>
#include <QSignalSpy>
#include <QtTest>

#include "certdlg/cert_info_list.h"
#include "certdlg/threadgetcert.h"

class ThreadGetCertNoModuleTest : public QObject {
  Q_OBJECT

 private slots:
  void runWithoutModuleLeavesTheListAlone() {
    {
      QMutexLocker locker(&g_certInfoListMutex);
      g_certInfoList.resize(2);
    }
    ThreadGetCert thread;
    QSignalSpy spy(&thread, &ThreadGetCert::GetList);
    for (int i = 0; i < 2; ++i) {
      thread.start();
      QVERIFY(thread.wait(20000));
    }
    QCOMPARE(spy.count(), 0);
    QVERIFY(!thread.m_isRunning);
    QMutexLocker locker(&g_certInfoListMutex);
    QCOMPARE(g_certInfoList.size(), 2);
  }
};

QTEST_MAIN(ThreadGetCertNoModuleTest)
#include "tst_threadgetcert_no_module.moc"

// The certificate thread against a certificate module of the test's own, loaded through the
// module host from the program folder.
#include <QMutexLocker>
#include <QSignalSpy>
#include <QtTest>

#include "certdlg/cert_info_list.h"
#include "certdlg/quit_flag.h"
#include "certdlg/threadgetcert.h"
#include "certdlg/token_operation_lock.h"
#include "fixture_access.h"

// One thread object serves all the tests, and each test works through state shared with the run:
// the global list, the quit flag and the fixture's fields. A test sets those fields after init()
// has reset them, runs the thread, then reads back the list, the signal count, the number of
// module calls and the running flag.
class ThreadGetCertTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void publishesTheModulesListInOrder();
  void emptyListIsPublishedAndAnnounced();
  void startDuringARunIsDroppedAndTheTokenLockIsHeld();
  void runEndsWithoutTheModuleOnceTheAssistantQuits();
  void exceptionInTheModuleClearsTheFlagAndPublishesNothing();

 private:
  // Returns a copy made while the mutex is still held, so the caller can compare it without a
  // lock.
  static QVector<t_cert_info> Published() {
    QMutexLocker locker(&g_certInfoListMutex);
    return g_certInfoList;
  }
  // False means that the run did not end within 20 s. Unsuitable for a held run, which must be
  // released between start() and wait().
  static bool RunAndWait(ThreadGetCert& thread) {
    thread.start();
    return thread.wait(20000);
  }

  std::unique_ptr<ThreadGetCert> thread_;
  CertFixtureState* state_ = nullptr;
};

// A failed check here makes QtTest skip the test functions, so init() never goes through a null
// state_.
void ThreadGetCertTest::initTestCase() {
  thread_ = std::make_unique<ThreadGetCert>();
  state_ = FixtureState();
  QVERIFY(state_);
}

// The reset comes before each test and not after it, because a failed QVERIFY leaves its test at
// once and would skip a reset at the end.
void ThreadGetCertTest::init() {
  g_qQuitApp = false;
  state_->records = 0;
  state_->hold = false;
  state_->throwInList = false;
  state_->listCalls = 0;
  state_->overlaps = 0;
  QMutexLocker locker(&g_certInfoListMutex);
  g_certInfoList.clear();
}

void ThreadGetCertTest::publishesTheModulesListInOrder() {
  // QSignalSpy records directly in the emitting thread, so the count is complete once wait()
  // returns, with no event loop needed.
  QSignalSpy spy(thread_.get(), &ThreadGetCert::GetList);
  state_->records = 5;
  QVERIFY(RunAndWait(*thread_));
  QCOMPARE(spy.count(), 1);
  const QVector<t_cert_info> list = Published();
  QCOMPARE(list.size(), 5);
  for (int i = 0; i < list.size(); ++i) QCOMPARE(list[i].subjectCN, QString("holder %1").arg(i));
  QVERIFY(!thread_->m_isRunning);

  // The same thread object runs again and replaces, not extends, the list.
  state_->records = 2;
  QVERIFY(RunAndWait(*thread_));
  // Spy and listCalls both count across the two runs, hence 2 and not 1.
  QCOMPARE(spy.count(), 2);
  QCOMPARE(Published().size(), 2);
  QCOMPARE(state_->listCalls.load(), 2);
}

void ThreadGetCertTest::emptyListIsPublishedAndAnnounced() {
  {
    QMutexLocker locker(&g_certInfoListMutex);
    // Three old entries make an emptied list distinguishable from one that was never touched.
    g_certInfoList.resize(3);
  }
  QSignalSpy spy(thread_.get(), &ThreadGetCert::GetList);
  QVERIFY(RunAndWait(*thread_));
  QCOMPARE(spy.count(), 1);
  QVERIFY(Published().isEmpty());
}

void ThreadGetCertTest::startDuringARunIsDroppedAndTheTokenLockIsHeld() {
  QSignalSpy spy(thread_.get(), &ThreadGetCert::GetList);
  state_->records = 1;
  state_->hold = true;
  thread_->start();
  // Only once the run is inside the module do the further starts surely fall into it.
  QTRY_COMPARE_WITH_TIMEOUT(state_->inside.load(), 1, 20000);
  QVERIFY(thread_->m_isRunning);
  for (int i = 0; i < 5; ++i) thread_->start();
  // Another token operation has to wait for the list.
  {
    std::unique_lock<std::mutex> token(token_operation::Mutex(), std::try_to_lock);
    QVERIFY(!token.owns_lock());
  }
  state_->hold = false;
  QVERIFY(thread_->wait(20000));
  QCOMPARE(state_->listCalls.load(), 1);
  QCOMPARE(state_->overlaps.load(), 0);
  QCOMPARE(spy.count(), 1);
  QVERIFY(!thread_->m_isRunning);
  std::unique_lock<std::mutex> token(token_operation::Mutex(), std::try_to_lock);
  QVERIFY(token.owns_lock());
}

void ThreadGetCertTest::runEndsWithoutTheModuleOnceTheAssistantQuits() {
  QSignalSpy spy(thread_.get(), &ThreadGetCert::GetList);
  {
    QMutexLocker locker(&g_certInfoListMutex);
    // Two old entries against four records: a size of 2 proves the list was neither replaced (4)
    // nor cleared (0).
    g_certInfoList.resize(2);
  }
  state_->records = 4;
  // Set before the start, so that the run finds it already true.
  g_qQuitApp = true;
  QVERIFY(RunAndWait(*thread_));
  QCOMPARE(state_->listCalls.load(), 0);
  QCOMPARE(spy.count(), 0);
  QCOMPARE(Published().size(), 2);
  QVERIFY(!thread_->m_isRunning);
}

void ThreadGetCertTest::exceptionInTheModuleClearsTheFlagAndPublishesNothing() {
  QSignalSpy spy(thread_.get(), &ThreadGetCert::GetList);
  {
    QMutexLocker locker(&g_certInfoListMutex);
    g_certInfoList.resize(2);
  }
  state_->records = 3;
  state_->throwInList = true;
  QVERIFY(RunAndWait(*thread_));
  QCOMPARE(spy.count(), 0);
  QCOMPARE(Published().size(), 2);
  QVERIFY(!thread_->m_isRunning);
  // The token lock was given back on the way out.
  std::unique_lock<std::mutex> token(token_operation::Mutex(), std::try_to_lock);
  // Ownership can be had only if the run's lock was released while the exception unwound.
  QVERIFY(token.owns_lock());
}

QTEST_MAIN(ThreadGetCertTest)
#include "tst_threadgetcert.moc"

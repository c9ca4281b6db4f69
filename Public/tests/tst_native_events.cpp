// Window messages and device events as a Qt program receives them: on its GUI thread, from the
// event loop.
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <thread>

#include "native_events.h"
#include "platform/testing/temp_machine.h"
#include "platform/winerror.h"

namespace wm = platform::winmsg;

// Each test gets its own TempMachine, made in init() and dropped in cleanup(), so window titles
// and plugged devices are not shared between tests.
class NativeEventsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { machine_ = std::make_unique<platform::testing::TempMachine>(); }
  void cleanup() { machine_.reset(); }

  void messagesAreHandledOnTheGuiThread() {
    NativeWindow window;
    QThread* handledOn = nullptr;
    QString text;
    // The handler runs inside this thread's event loop, so it can write the locals without a lock.
    QVERIFY(window.open("证书助手", [&](const wm::Message& m) {
      handledOn = QThread::currentThread();
      text = QString::fromUtf8(m.data.data(), int(m.data.size()));
      return int64_t(7);
    }));
    QVERIFY(window.isOpen());
    // A worker thread sends, as the repair hand-over does, while the event loop runs.
    std::atomic<long> rc{-1};
    // Written by the sender and read only after join(); rc is atomic because this thread polls it
    // meanwhile.
    int64_t result = 0;
    std::thread sender([&] { rc = wm::sendCopyData("证书助手", "r3.over_ok", 10000, &result); });
    // The wait keeps the event loop turning. Joining at once would block the thread that has to
    // answer the message.
    QTRY_VERIFY_WITH_TIMEOUT(rc != -1, 10000);
    sender.join();
    QCOMPARE(rc.load(), platform::kErrorSuccess);
    QCOMPARE(result, int64_t(7));
    QCOMPARE(text, QString("r3.over_ok"));
    QCOMPARE(handledOn, qApp->thread());
    window.close();
    QVERIFY(!wm::findWindow("证书助手"));
  }

  void devicesArriveAndGoAsSignals() {
    UsbNotifier notifier;
    QVERIFY(notifier.start());
    QSignalSpy arrived(&notifier, &UsbNotifier::deviceArrived);
    QSignalSpy removed(&notifier, &UsbNotifier::deviceRemoved);
    QVERIFY(platform::usb::plugEmulated("096E", "0309", "QT-1"));
    // The signal is emitted from the event loop, so nothing is counted until this wait runs it.
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 10000);
    QCOMPARE(arrived.at(0).at(0).toString(),
             QString::fromStdString(platform::usb::interfacePath("096E", "0309", "QT-1")));
    QVERIFY(platform::usb::unplugEmulated("096E", "0309", "QT-1"));
    QTRY_COMPARE_WITH_TIMEOUT(removed.count(), 1, 10000);
    // The removal must not have been reported as another arrival too.
    QCOMPARE(arrived.count(), 1);
  }

 private:
  std::unique_ptr<platform::testing::TempMachine> machine_;
};

QTEST_MAIN(NativeEventsTest)
#include "tst_native_events.moc"

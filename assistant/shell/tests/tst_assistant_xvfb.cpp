// Velmora.exe as a user meets it, on a real X server: two starts, tokens plugged in and pulled
// out, and a crash. The program runs from the installed suite on a machine root of the test's own;
// what it did is read from its log and from the X server.
#include <signal.h>
#include <xcb/xcb.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <memory>

#include "platform/testing/temp_machine.h"
#include "platform/winmsg.h"

namespace {

const QString kTitle = QStringLiteral("证书助手");
constexpr int kBoundMs = 60000;

// Whether a top-level window of that title is mapped on the X server.
bool WindowViewable(const QString& title) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const char* atomName = "_NET_WM_NAME";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(atomName), atomName), nullptr);
  bool viewable = false;
  if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && atom; ++i) {
      xcb_get_property_reply_t* name = xcb_get_property_reply(
          c, xcb_get_property(c, 0, children[i], atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
          nullptr);
      if (!name) continue;
      const QString text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(name)),
                                             xcb_get_property_value_length(name));
      free(name);
      if (text != title) continue;
      if (xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
              c, xcb_get_window_attributes(c, children[i]), nullptr)) {
        viewable = viewable || a->map_state == XCB_MAP_STATE_VIEWABLE;
        free(a);
      }
    }
    free(tree);
  }
  free(atom);
  xcb_disconnect(c);
  return viewable;
}

}  // namespace

class TestAssistantXvfb : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { machine_ = std::make_unique<platform::testing::TempMachine>(); }
  void cleanupTestCase() {
    Stop(first_);
    machine_.reset();
  }
  void secondStartShowsTheFirst();
  void tokensPluggedAndPulled();
  void crashLeavesDumpAndFreesTheNextStart();

 private:
  QString Root() const { return QString::fromStdString(machine_->root()); }
  // Every line the assistant logged so far, in order (all days).
  QString Log() const {
    QStringList files;
    QDirIterator it(Root(), {"*_mainApp_log.log"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    files.sort();
    QString text;
    for (const QString& f : files) {
      QFile file(f);
      if (file.open(QIODevice::ReadOnly)) text += QString::fromLocal8Bit(file.readAll());
    }
    return text;
  }
  int Count(const QString& what) const { return Log().count(what); }
  void Start(std::unique_ptr<QProcess>& p) {
    p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start(VELMORA_SUITE_DIR "/Velmora.exe", QStringList());
    QVERIFY(p->waitForStarted());
  }
  void Stop(std::unique_ptr<QProcess>& p) {
    if (!p) return;
    p->kill();
    p->waitForFinished();
    p.reset();
  }
  void Usb(const QString& verb, const QString& vid, const QString& pid, const QString& serial) {
    QCOMPARE(
        QProcess::execute(VELMORA_STANDINS_DIR "/emulated-pc", {"usb", verb, vid, pid, serial}), 0);
  }

  std::unique_ptr<platform::testing::TempMachine> machine_;
  std::unique_ptr<QProcess> first_;
};

void TestAssistantXvfb::secondStartShowsTheFirst() {
  Start(first_);
  QTRY_VERIFY2_WITH_TIMEOUT(Count("MainWindowTwo: first paint") == 1, qPrintable(Log().right(3000)),
                            kBoundMs);
  QVERIFY(platform::winmsg::findWindow(kTitle.toStdString()));
  QTRY_VERIFY_WITH_TIMEOUT(WindowViewable(kTitle), kBoundMs);
  // Closed, the window hides and the program stays.
  QCOMPARE(platform::winmsg::postMessage(kTitle.toStdString(), 0x10), 0L);
  QTRY_VERIFY_WITH_TIMEOUT(!WindowViewable(kTitle), kBoundMs);

  QProcess second;
  second.start(VELMORA_SUITE_DIR "/Velmora.exe", QStringList());
  QVERIFY(second.waitForFinished(kBoundMs));
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(WindowViewable(kTitle), kBoundMs);
  QCOMPARE(Count("resiever  WM_USER +100"), 1);
  QCOMPARE(Count("*********************start****"), 1);
  QCOMPARE(first_->state(), QProcess::Running);
}

void TestAssistantXvfb::tokensPluggedAndPulled() {
  QVERIFY(first_);
  // The shipped driver list names vid_096e&pid_0309.
  Usb("plug", "096e", "0309", "XVFB-RSA-1");
  QTRY_VERIFY2_WITH_TIMEOUT(Count("start InsertKeyCheck") == 1, qPrintable(Log().right(3000)),
                            kBoundMs);
  QVERIFY(Log().contains("need Check;"));
  Usb("plug", "1234", "5678", "MOUSE-1");
  QTRY_VERIFY2_WITH_TIMEOUT(Count("not need Check") == 1, qPrintable(Log().right(3000)), kBoundMs);
  QCOMPARE(Count("start InsertKeyCheck"), 1);

  Usb("unplug", "096e", "0309", "XVFB-RSA-1");
  QTRY_VERIFY2_WITH_TIMEOUT(Count("DBT_DEVICEREMOVECOMPLETE") == 1, qPrintable(Log().right(3000)),
                            kBoundMs);
  // Another device after it marks the end of the removal's handling.
  Usb("plug", "1234", "5679", "MOUSE-2");
  QTRY_VERIFY2_WITH_TIMEOUT(Count("not need Check") == 2, qPrintable(Log().right(3000)), kBoundMs);
  // The removal asks for the certificates once (each shown check result asks too).
  const QString log = Log();
  const int removed = log.indexOf("DBT_DEVICEREMOVECOMPLETE");
  const QString handled = log.mid(removed, log.indexOf("not need Check", removed) - removed);
  QCOMPARE(handled.count("Start DoRefreshCertList()"), 1);
}

void TestAssistantXvfb::crashLeavesDumpAndFreesTheNextStart() {
  QVERIFY(first_);
  ::kill(static_cast<pid_t>(first_->processId()), SIGSEGV);
  QVERIFY(first_->waitForFinished(kBoundMs));
  QCOMPARE(first_->exitStatus(), QProcess::CrashExit);
  QStringList dumps;
  QDirIterator it(Root(), {"Velmora_*.dmp"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) dumps << it.next();
  QCOMPARE(dumps.size(), 1);
  QVERIFY2(dumps[0].contains("/AppData/Roaming/Velmora/Velmora_"), qPrintable(dumps[0]));
  QFile dump(dumps[0]);
  QVERIFY(dump.open(QIODevice::ReadOnly));
  QVERIFY(dump.readAll().contains("signal: 11 (SIGSEGV)"));

  Start(first_);
  QTRY_VERIFY2_WITH_TIMEOUT(Count("MainWindowTwo: first paint") == 2, qPrintable(Log().right(3000)),
                            kBoundMs);
  QCOMPARE(Count("*********************start****"), 2);
  QVERIFY(platform::winmsg::findWindow(kTitle.toStdString()));
}

QTEST_GUILESS_MAIN(TestAssistantXvfb)
#include "tst_assistant_xvfb.moc"

// Starting, finding and stopping programs through the common library.
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <cstring>
#include <memory>

#include "platform/process.h"
#include "xcommon.h"
#include "xcommon_internal.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;

namespace {

// How a probe was started, from its log; empty until it has written one.
struct ProbeStart {
  int pid = 0;
  QString hidden;
  QStringList args;
};

ProbeStart readProbeLog(const QString& exe) {
  ProbeStart s;
  const QByteArray log = Fixture::readFile(exe + ".log");
  for (const QByteArray& line : log.split('\n')) {
    const QString l = QString::fromUtf8(line);
    if (l.startsWith("pid="))
      s.pid = l.mid(4).toInt();
    else if (l.startsWith("hidden="))
      s.hidden = l.mid(7);
    else if (l.startsWith("arg="))
      s.args << l.mid(4);
  }
  return s;
}

}  // namespace

class TestXCommonProcess : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void startedProgramIsFoundAndStopped();
  void nameCheckingLaunchers();
  void missingProgramFile();
  void startedProgramIsWaitedForByItsId();
  void launcherParameters_data();
  void launcherParameters();
  void killStopsTheFirstListed();
  void registerDllQuotesThePath_data();
  void registerDllQuotesThePath();
  void registerDllWithoutRegsvr32Fails();
  void qstringToChar_data();
  void qstringToChar();

 private:
  // A copy of the probe under the given program file name, in the scratch folder or at `path`.
  QString probe(const QString& fileName, const QString& path = QString());
  ProbeStart waitForStart(const QString& exe);
  std::unique_ptr<Fixture> f_;
  QString unique_;
  QList<int> started_;
};

void TestXCommonProcess::init() {
  f_ = std::make_unique<Fixture>();
  // Names of their own, so that tests running beside these never see each other's processes.
  unique_ = "VelmoraProbe" + QString::number(QCoreApplication::applicationPid());
}

void TestXCommonProcess::cleanup() {
  for (int pid : started_) platform::process::terminate(pid);
  started_.clear();
  for (int pid : platform::process::findAllByName((unique_ + ".exe").toStdString()))
    platform::process::terminate(pid);
  f_.reset();
}

QString TestXCommonProcess::probe(const QString& fileName, const QString& path) {
  const QString target = path.isEmpty() ? f_->scratch(fileName) : path;
  QFile::remove(target);
  QFile::remove(target + ".log");
  QDir().mkpath(QFileInfo(target).absolutePath());
  if (!QFile::copy(QStringLiteral(XCOMMON_PROBE), target)) return QString();
  QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return target;
}

ProbeStart TestXCommonProcess::waitForStart(const QString& exe) {
  ProbeStart s;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 5000) {
    s = readProbeLog(exe);
    if (s.pid) break;
    QTest::qWait(20);
  }
  if (s.pid) started_ << s.pid;
  return s;
}

void TestXCommonProcess::startedProgramIsFoundAndStopped() {
  const QString name = unique_ + ".exe";
  const QString exe = probe(name);
  QVERIFY(!exe.isEmpty());

  QVERIFY(XCommon::xOpenProcessEx(exe, QString()));
  const ProbeStart s = waitForStart(exe);
  QVERIFY(s.pid > 0);

  QVERIFY(XCommon::FindProcessByName(name));
  QString pid = "none";
  QVERIFY(XCommon::xFindProcess(name, pid));
  QCOMPARE(pid, QString::number(s.pid));

  // The program file name is compared exactly.
  QVERIFY(!XCommon::FindProcessByName(name.toLower()));
  pid = "none";
  QVERIFY(!XCommon::xFindProcess(name.toUpper(), pid));
  QCOMPARE(pid, QString("none"));
  QVERIFY(!XCommon::xKillProcess(name.toLower()));
  QVERIFY(platform::process::isAlive(s.pid));

  QVERIFY(XCommon::xKillProcess(name));
  QTRY_VERIFY(!XCommon::FindProcessByName(name));
  QVERIFY(!XCommon::xKillProcess(name));
}

void TestXCommonProcess::nameCheckingLaunchers() {
  const QString name = unique_ + ".exe";
  const QString exe = probe(name);
  QVERIFY(!exe.isEmpty());

  // A path in double quotes, as registry entries hold them, is started without the quotes.
  QVERIFY(XCommon::xOpenProcessEx(name, "\"" + exe + "\"", "a"));
  QVERIFY(waitForStart(exe).pid > 0);
  QVERIFY(XCommon::xKillProcess(name));
  QTRY_VERIFY(!XCommon::FindProcessByName(name));

  // Started, but not found under the name asked for.
  QVERIFY(!XCommon::xOpenProcessEx("Other" + name, exe, "a"));
  QVERIFY(waitForStart(exe).pid > 0);
  QVERIFY(XCommon::xKillProcess(name));
  QTRY_VERIFY(!XCommon::FindProcessByName(name));

  QFile::remove(exe + ".log");
  QVERIFY(XCommon::xOpenProcessExIsHide(name, exe, true));
  ProbeStart s = waitForStart(exe);
  QCOMPARE(s.hidden, QString("1"));
  QCOMPARE(s.args, QStringList());
  QVERIFY(XCommon::xKillProcess(name));
  QTRY_VERIFY(!XCommon::FindProcessByName(name));

  QFile::remove(exe + ".log");
  QVERIFY(XCommon::xOpenProcessExIsHide(name, exe, false));
  s = waitForStart(exe);
  QCOMPARE(s.hidden, QString());
}

void TestXCommonProcess::startedProgramIsWaitedForByItsId() {
  const QString name = unique_ + ".exe";
  const QString exe = probe(name);
  QVERIFY(!exe.isEmpty());

  int pid = -1;
  QVERIFY(XCommon::xStartProcess("\"" + exe + "\"", "a b", pid));
  const ProbeStart s = waitForStart(exe);
  QCOMPARE(pid, s.pid);
  QCOMPARE(s.args, QStringList({"a", "b"}));
  QCOMPARE(s.hidden, QString("1"));
  // The probe waits to be stopped: the wait gives up at its bound, then sees the end.
  QVERIFY(!XCommon::xWaitForProcess(pid, 200));
  QVERIFY(platform::process::terminate(pid));
  QVERIFY(XCommon::xWaitForProcess(pid, 30000));
  QVERIFY(XCommon::xWaitForProcess(0, 0));

  pid = -1;
  QVERIFY(!XCommon::xStartProcess(f_->scratch("none.exe"), QString(), pid));
  QCOMPARE(pid, 0);
}

void TestXCommonProcess::missingProgramFile() {
  const QString missing = "C:\\Program Files\\Velmora\\none.exe";
  QVERIFY(!XCommon::xOpenProcessEx(missing, "/S"));
  QVERIFY(!XCommon::xOpenProcessEx("none.exe", missing, "/S"));
  QVERIFY(!XCommon::xOpenProcessExIsHide("none.exe", "\"" + missing + "\"", true));
  // A folder is no program file.
  QVERIFY(!XCommon::xOpenProcessEx(f_->scratch(QString()), QString()));
}

void TestXCommonProcess::launcherParameters_data() {
  QTest::addColumn<QString>("launcher");
  QTest::addColumn<QString>("params");
  QTest::addColumn<QString>("hidden");
  QTest::addColumn<QStringList>("args");

  QTest::newRow("silent open passes /s hidden") << "open-silent"
                                                << ""
                                                << "1" << QStringList{"/s"};
  QTest::newRow("plain open passes nothing, shown") << "open"
                                                    << ""
                                                    << "" << QStringList{};
  QTest::newRow("parameters split as Windows splits them")
      << "ex"
      << "/S /D=\"C:\\Program Files\\X\" last"
      << "1" << QStringList{"/S", "/D=C:\\Program Files\\X", "last"};
}

void TestXCommonProcess::launcherParameters() {
  QFETCH(QString, launcher);
  QFETCH(QString, params);
  QFETCH(QString, hidden);
  QFETCH(QStringList, args);

  // Installed the way a setup lays out the suite: below the emulated Program Files.
  const QString windowsPath = "C:\\Program Files\\Velmora\\driver\\" + unique_ + ".exe";
  const QString exe = probe(QString(), xcommon_detail::toNativePath(windowsPath));
  QVERIFY(!exe.isEmpty());
  if (launcher == "open-silent")
    QVERIFY(XCommon::xOpenProcess(windowsPath, true));
  else if (launcher == "open")
    QVERIFY(XCommon::xOpenProcess(windowsPath, false));
  else
    QVERIFY(XCommon::xOpenProcessEx(windowsPath, params));
  const ProbeStart s = waitForStart(exe);
  QVERIFY(s.pid > 0);
  QCOMPARE(s.hidden, hidden);
  QCOMPARE(s.args, args);
}

void TestXCommonProcess::killStopsTheFirstListed() {
  const QString name = unique_ + ".exe";
  const QString a = probe(name, f_->scratch("a/" + name));
  const QString b = probe(name, f_->scratch("b/" + name));
  QVERIFY(XCommon::xOpenProcessEx(a, QString()));
  QVERIFY(XCommon::xOpenProcessEx(b, QString()));
  const int pa = waitForStart(a).pid;
  const int pb = waitForStart(b).pid;
  QVERIFY(pa > 0 && pb > 0);
  const int first = platform::process::findByName(name.toStdString());
  QVERIFY(first == pa || first == pb);
  const int second = first == pa ? pb : pa;

  QVERIFY(XCommon::xKillProcess(name));
  QTRY_VERIFY(!platform::process::isAlive(first));
  QVERIFY(platform::process::isAlive(second));
  QVERIFY(XCommon::xKillProcess(name));
  QTRY_VERIFY(!XCommon::FindProcessByName(name));
}

void TestXCommonProcess::registerDllQuotesThePath_data() {
  QTest::addColumn<bool>("unregister");
  QTest::addColumn<QString>("dll");
  QTest::addColumn<QString>("params");
  QTest::addColumn<QStringList>("args");

  const QString dll = "C:\\windows\\syswow64\\Quenlida10001.dll";
  const QString spaced = "C:\\Program Files\\Velmora\\control\\Quenlida10001.dll";
  QTest::newRow("register") << false << dll << "\"" + dll + "\" /s" << QStringList{dll, "/s"};
  QTest::newRow("register, blanks in the path")
      << false << spaced << "\"" + spaced + "\" /s" << QStringList{spaced, "/s"};
  QTest::newRow("unregister, already quoted")
      << true << "\"" + spaced + "\""
      << "\"" + spaced + "\" /u /s" << QStringList{spaced, "/u", "/s"};
  // A quote inside the path cannot end the quoted argument and add options of its own.
  QTest::newRow("quote inside the path")
      << false << "C:\\a\" /u \"b.dll"
      << "\"C:\\a /u b.dll\" /s" << QStringList{"C:\\a /u b.dll", "/s"};
}

void TestXCommonProcess::registerDllQuotesThePath() {
  QFETCH(bool, unregister);
  QFETCH(QString, dll);
  QFETCH(QString, params);
  QFETCH(QStringList, args);

  QCOMPARE(xcommon_detail::regsvr32Params(dll, unregister), params);

  // The emulated PC's regsvr32.exe, replaced by the probe for the test.
  const QString tool =
      probe(QString(), xcommon_detail::toNativePath("C:\\windows\\system32\\regsvr32.exe"));
  QVERIFY(!tool.isEmpty());
  QVERIFY(unregister ? XCommon::UnRegisterDll(dll) : XCommon::RegisterDll(dll));
  const ProbeStart s = waitForStart(tool);
  QVERIFY(s.pid > 0);
  QCOMPARE(s.hidden, QString("1"));
  QCOMPARE(s.args, args);
}

void TestXCommonProcess::registerDllWithoutRegsvr32Fails() {
  QVERIFY(!QFileInfo::exists(xcommon_detail::toNativePath("C:\\windows\\system32\\regsvr32.exe")));
  QVERIFY(!XCommon::RegisterDll("C:\\windows\\system32\\x.dll"));
  QVERIFY(!XCommon::UnRegisterDll("C:\\windows\\system32\\x.dll"));
}

void TestXCommonProcess::qstringToChar_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("ok");

  QTest::newRow("259 ASCII characters") << QString(259, 'a') << true;
  QTest::newRow("260 ASCII characters") << QString(260, 'a') << false;
  QTest::newRow("258 bytes of UTF-8") << QString(129, QChar(0xE9)) << true;
  QTest::newRow("260 bytes of UTF-8") << QString(130, QChar(0xE9)) << false;
  QTest::newRow("Chinese path") << "C:\\证书\\a.zip" << true;
  QTest::newRow("empty") << QString() << false;
}

void TestXCommonProcess::qstringToChar() {
  QFETCH(QString, text);
  QFETCH(bool, ok);

  char buffer[262];
  std::memset(buffer, 'x', sizeof buffer);
  QCOMPARE(XCommon::QStringToChar(text, buffer), ok);
  if (ok) {
    QCOMPARE(QString::fromUtf8(buffer), text);
  } else {
    QCOMPARE(buffer[0], 'x');
  }
  // Never past the 260-byte buffer.
  QCOMPARE(buffer[260], 'x');
}

QTEST_GUILESS_MAIN(TestXCommonProcess)
#include "tst_xcommon_process.moc"

// Device paths, environment variables in configured paths, and the drivers' program files.
#include <QtTest>
#include <memory>

#include "platform/machine.h"
#include "xcommon.h"
#include "xcommon_env_support.h"

using xcommon_test::EnvFixture;

class TestXCommonEnvText : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void vidPidFromDevicePath_data();
  void vidPidFromDevicePath();
  void expandEnvPath_data();
  void expandEnvPath();
  void driverInstallPath_data();
  void driverInstallPath();
  void commandLineOfAnUninstallEntry_data();
  void commandLineOfAnUninstallEntry();

 private:
  std::unique_ptr<EnvFixture> f_;
};

void TestXCommonEnvText::init() { f_ = std::make_unique<EnvFixture>(); }

void TestXCommonEnvText::cleanup() {
  qunsetenv("VELMORA_TEST_VAR");
  f_.reset();
}

void TestXCommonEnvText::vidPidFromDevicePath_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("vidPid");

  QTest::newRow("device interface path")
      << "\\\\?\\USB#VID_1234&PID_5678#5&1a2b#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"
      << "VID_1234&PID_5678";
  QTest::newRow("emulated device of the PC")
      << "\\\\?\\USB#VID_096E&PID_0309#VT-RSA-0001#{A5DCBF10-6530-11D2-901F-00C04FB951ED}"
      << "VID_096E&PID_0309";
  QTest::newRow("one #") << "\\\\?\\USB#VID_1234&PID_5678"
                         << "";
  QTest::newRow("no #") << "VID_1234&PID_5678"
                        << "";
  QTest::newRow("empty") << ""
                         << "";
  QTest::newRow("two # side by side") << "a##b"
                                      << "";
  QTest::newRow("only the first two count") << "#x#y#z#"
                                            << "x";
}

void TestXCommonEnvText::vidPidFromDevicePath() {
  QFETCH(QString, path);
  QFETCH(QString, vidPid);
  QString out = "unchanged";
  XCommon::GetVidPidFromDevPath(path, out);
  QCOMPARE(out, vidPid);
}

void TestXCommonEnvText::expandEnvPath_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("expanded");

  const QString user = QString::fromStdString(platform::machine::userName());
  QTest::newRow("Windows folder") << "%SystemRoot%\\System32\\skf.dll"
                                  << "C:\\windows\\System32\\skf.dll";
  QTest::newRow("names without regard to case") << "%windir%\\SysWOW64\\a.dll"
                                                << "C:\\windows\\SysWOW64\\a.dll";
  QTest::newRow("upper case") << "%SYSTEMROOT%\\a.dll"
                              << "C:\\windows\\a.dll";
  QTest::newRow("32-bit program files") << "%ProgramFiles(x86)%\\Vendor\\skf.dll"
                                        << "C:\\Program Files (x86)\\Vendor\\skf.dll";
  QTest::newRow("common files") << "%CommonProgramFiles%\\V\\skf.dll"
                                << "C:\\Program Files\\Common Files\\V\\skf.dll";
  QTest::newRow("roaming folder") << "%APPDATA%\\V\\skf.dll"
                                  << "C:\\Users\\" + user + "\\AppData\\Roaming\\V\\skf.dll";
  // Mended: every name is expanded, none is replaced by a guess, nothing in front is dropped.
  QTest::newRow("unknown name stays") << "%NoSuchVar%\\a.dll"
                                      << "%NoSuchVar%\\a.dll";
  QTest::newRow("text in front is kept") << "D:%SystemDrive%\\b"
                                         << "D:C:\\b";
  QTest::newRow("unknown name in the middle") << "D:%X_NOT_SET%\\b"
                                              << "D:%X_NOT_SET%\\b";
  QTest::newRow("two names") << "%SystemDrive%\\%NoSuch%\\%windir%"
                             << "C:\\%NoSuch%\\C:\\windows";
  QTest::newRow("one % only") << "C:\\100%\\a.dll"
                              << "C:\\100%\\a.dll";
  QTest::newRow("%% is no name") << "a%%b"
                                 << "a%%b";
  QTest::newRow("unknown name before a known one") << "%NOPE%SystemDrive%"
                                                   << "%NOPEC:";
  QTest::newRow("no variable") << "C:\\windows\\SysWOW64\\skf.dll"
                               << "C:\\windows\\SysWOW64\\skf.dll";
  QTest::newRow("process environment, any case") << "%velmora_test_var%\\x"
                                                 << "from-env\\x";
  QTest::newRow("empty") << ""
                         << "";
}

void TestXCommonEnvText::expandEnvPath() {
  QFETCH(QString, text);
  QFETCH(QString, expanded);
  qputenv("VELMORA_TEST_VAR", "from-env");
  QString out = "unchanged";
  QVERIFY(XCommon::ExpandEnvPath(text, out));
  QCOMPARE(out, expanded);
}

void TestXCommonEnvText::driverInstallPath_data() {
  QTest::addColumn<bool>("is64");
  QTest::addColumn<QString>("present");  // a file of the PC, or empty
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("installed");

  QTest::newRow("empty: nothing to check") << true << ""
                                           << "" << true;
  QTest::newRow("Program Files") << true << "C:\\Program Files\\Vendor\\tool.exe"
                                 << "Program Files\\Vendor\\tool.exe" << true;
  QTest::newRow("only below Program Files (x86)")
      << true << "C:\\Program Files (x86)\\Vendor\\tool.exe"
      << "Program Files\\Vendor\\tool.exe" << true;
  QTest::newRow("missing") << true << ""
                           << "Program Files\\Vendor\\tool.exe" << false;
  QTest::newRow("System32 on 64-bit, found in SysWOW64")
      << true << "C:\\Windows\\SysWOW64\\vendor.dll"
      << "Windows\\System32\\vendor.dll" << true;
  QTest::newRow("System32 on 32-bit counts as not installed")
      << false << "C:\\Windows\\System32\\vendor.dll"
      << "Windows\\System32\\vendor.dll" << false;
  QTest::newRow("neither word") << true << "C:\\Vendor\\tool.exe"
                                << "Vendor\\tool.exe" << false;
  QTest::newRow("the words are case-sensitive") << true << "C:\\program files\\Vendor\\tool.exe"
                                                << "program files\\Vendor\\tool.exe" << false;
}

void TestXCommonEnvText::driverInstallPath() {
  QFETCH(bool, is64);
  QFETCH(QString, present);
  QFETCH(QString, path);
  QFETCH(bool, installed);
  platform::machine::Facts facts = platform::machine::facts();
  facts.is64Bit = is64;
  QVERIFY(platform::machine::writeFacts(facts));
  if (!present.isEmpty()) EnvFixture::writeFile(EnvFixture::onPc(present), "x");
  QCOMPARE(XCommon::CheckDriverInstallPath(path), installed);
}

void TestXCommonEnvText::commandLineOfAnUninstallEntry_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("program");
  QTest::addColumn<QString>("arguments");

  const QString tool = "C:\\Program Files (x86)\\Vendor Token\\uninst.exe";
  QTest::newRow("quoted, with arguments") << "\"" + tool + "\" /remove /x" << tool << "/remove /x";
  QTest::newRow("quoted, alone, blanks around") << "  \"" + tool + "\"  " << tool << "";
  QTest::newRow("an unquoted path with blanks that names a file") << tool << tool << "";
  QTest::newRow("an unquoted path with blanks that names none")
      << "C:\\Program Files\\Gone\\uninst.exe /remove"
      << "C:\\Program"
      << "Files\\Gone\\uninst.exe /remove";
  QTest::newRow("a program without a folder") << "MsiExec.exe /X{1234}"
                                              << "MsiExec.exe"
                                              << "/X{1234}";
  QTest::newRow("no closing quote") << "\"" + tool << tool << "";
  QTest::newRow("empty") << ""
                         << ""
                         << "";
}

void TestXCommonEnvText::commandLineOfAnUninstallEntry() {
  QFETCH(QString, command);
  QFETCH(QString, program);
  QFETCH(QString, arguments);
  EnvFixture::writeFile(EnvFixture::onPc("C:\\Program Files (x86)\\Vendor Token\\uninst.exe"), "x");
  QString gotProgram = "unchanged", gotArguments = "unchanged";
  XCommon::SplitCommandLine(command, gotProgram, gotArguments);
  QCOMPARE(gotProgram, program);
  QCOMPARE(gotArguments, arguments);
}

QTEST_GUILESS_MAIN(TestXCommonEnvText)
#include "tst_xcommon_env_text.moc"

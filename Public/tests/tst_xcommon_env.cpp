// Environment variables in configured paths: expanded as Windows expands them, from the folders
// of the emulated PC.
#include <QtTest>
#include <memory>

#include "platform/knownfolders.h"
#include "xcommon.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;

namespace {

QString windows(platform::knownfolders::Folder f) {
  return QString::fromStdString(platform::knownfolders::windowsPath(f));
}

}  // namespace

class TestXCommonEnv : public QObject {
  Q_OBJECT
 private slots:
  void init() { f_ = std::make_unique<Fixture>(); }
  void cleanup() { f_.reset(); }

  void expandEnvPath_data();
  void expandEnvPath();

 private:
  std::unique_ptr<Fixture> f_;
};

void TestXCommonEnv::expandEnvPath_data() {
  using F = platform::knownfolders::Folder;
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("expanded");
  QTest::newRow("system root") << "%SystemRoot%\\System32\\skf.dll"
                               << windows(F::Windows) + "\\System32\\skf.dll";
  QTest::newRow("names without regard to case")
      << "%PROGRAMFILES%\\V\\a.dll|%windir%|%WinDir%"
      << windows(F::ProgramFiles) + "\\V\\a.dll|" + windows(F::Windows) + "|" + windows(F::Windows);
  QTest::newRow("32-bit programs' folder")
      << "%ProgramFiles(x86)%\\V\\a.dll" << windows(F::ProgramFilesX86) + "\\V\\a.dll";
  QTest::newRow("common files") << "%CommonProgramFiles%\\V"
                                << windows(F::ProgramFiles) + "\\Common Files\\V";
  QTest::newRow("roaming application data") << "%APPDATA%\\V" << windows(F::RoamingAppData) + "\\V";
  // Every name of the text, and the text around them, as ExpandEnvironmentStrings keeps it.
  QTest::newRow("text before and between") << "D:%SystemDrive%\\x;%SystemRoot%"
                                           << "D:C:\\x;" + windows(F::Windows);
  QTest::newRow("unknown name stays") << "%NoSuchVar%\\a.dll"
                                      << "%NoSuchVar%\\a.dll";
  QTest::newRow("a lone percent") << "C:\\100%\\a.dll"
                                  << "C:\\100%\\a.dll";
  QTest::newRow("unknown before known") << "%Nope%%windir%"
                                        << "%Nope%" + windows(F::Windows);
  QTest::newRow("no variable") << "C:\\windows\\SysWOW64\\vrsaskf.dll"
                               << "C:\\windows\\SysWOW64\\vrsaskf.dll";
  QTest::newRow("empty") << ""
                         << "";
}

void TestXCommonEnv::expandEnvPath() {
  QFETCH(QString, text);
  QFETCH(QString, expanded);
  QString result = "stale";
  QVERIFY(XCommon::ExpandEnvPath(text, result));
  QCOMPARE(result, expanded);
}

QTEST_GUILESS_MAIN(TestXCommonEnv)
#include "tst_xcommon_env.moc"

// The Qt log of the suite's programs: which file a program's lines go to, their bytes, and a
// folder that cannot be made.
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QtTest>
#include <memory>

#include "platform/knownfolders.h"
#include "qtlog.h"
#include "xcommon.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;

namespace {

QString roaming() {
  return QString::fromStdString(
      platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData));
}

// The name this test program's application-data folder carries.
QString ownName() { return QFileInfo(XCommon::GetAppDataPath()).fileName(); }

// The permission bits alone, without the file type; 0 when the path cannot be read, which no
// expected mode equals.
unsigned modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0;
}

}  // namespace

// Every test runs with a fresh Fixture and a clock that reads now_, so file names and time stamps
// are known in advance and a test moves time by changing now_.
class TestQtLog : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    f_ = std::make_unique<Fixture>();
    now_ = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7, 8));
    qtlog::SetClock([this] { return now_; });
  }
  void cleanup() {
    // The clock's lambda holds this object, so the log gets its own clock back before the test's
    // state goes.
    qtlog::SetClock(nullptr);
    f_.reset();
  }

  void linesGoToTheTargetsFile_data();
  void linesGoToTheTargetsFile();
  void messageWithoutFolderIsDroppedUntilTheFolderCanBeMade();

 private:
  std::unique_ptr<Fixture> f_;
  QDateTime now_;
};

void TestQtLog::linesGoToTheTargetsFile_data() {
  QTest::addColumn<QString>("suffix");
  QTest::addColumn<QString>("own");
  QTest::addColumn<QString>("folder");  // below the roaming folder; "*" is this program's name
  QTest::newRow("assistant") << "_mainApp_log.log"
                             << ""
                             << "*/log";
  // The program's own name in the path is replaced, so the lines land in the assistant's folder.
  QTest::newRow("own name made the assistant's") << "_velmoraCheck_log.log"
                                                 << "*"
                                                 << "Velmora/log";
  // This name does not occur in the test program's path, so the replacement finds nothing and the
  // folder stays.
  QTest::newRow("another program's name") << "_VelmoraUpdate_log.log"
                                          << "VelmoraUpdate"
                                          << "*/log";
  // "^" stands for this program's name in upper case; the replacement is case-sensitive and must
  // leave the path alone.
  QTest::newRow("own name in other case stays") << "_x_log.log"
                                                << "^"
                                                << "*/log";
}

void TestQtLog::linesGoToTheTargetsFile() {
  QFETCH(QString, suffix);
  QFETCH(QString, own);
  QFETCH(QString, folder);
  if (own == "*") own = ownName();
  if (own == "^") own = ownName().toUpper();
  folder.replace("*", ownName());
  // Without a lower-case letter in the name, the "^" row would be the same as the "*" row and
  // prove nothing.
  QVERIFY(ownName() != ownName().toUpper());

  const qtlog::Target target{suffix, own};
  const QString logFolder = roaming() + "/" + folder;
  const QString file = logFolder + "/2025-03-04" + suffix;
  QCOMPARE(qtlog::LogFilePath(target, now_), file);

  qtlog::Append(target, QtCriticalMsg, QMessageLogContext(), QStringLiteral("证书 one"));
  // One millisecond later on the same day: the stamp goes from 008 to 009 and the file stays the
  // same.
  now_ = now_.addMSecs(1);
  qtlog::Append(target, QtInfoMsg, QMessageLogContext("/src/a/b.cpp", 7, "void f()", "default"),
                "two");
  // "证书" in GBK; the folders of the source tree stay out.
  QCOMPARE(Fixture::readFile(file),
           QByteArray("[2025-03-04 05:06:07 008]  [Critiacal:] File:() Line:(0) Function:() "
                      "\xd6\xa4\xca\xe9 one\r\n"
                      "[2025-03-04 05:06:07 009]  [Info:] File:(b.cpp) Line:(7) Function:(void "
                      "f()) two\r\n"));
  QCOMPARE(QDir(logFolder).entryList(QDir::Files), QStringList{QFileInfo(file).fileName()});
  // The folders are made with 0700 and the file with 0600, from which a usual umask such as 022
  // takes nothing away.
  QCOMPARE(modeOf(QFileInfo(logFolder).absolutePath()), 0700u);
  QCOMPARE(modeOf(logFolder), 0700u);
  QCOMPARE(modeOf(file), 0600u);
}

void TestQtLog::messageWithoutFolderIsDroppedUntilTheFolderCanBeMade() {
  const qtlog::Target target{"_t_log.log", QString()};
  const QString logFolder = qtlog::LogFolder(target);
  const QString file = qtlog::LogFilePath(target, now_);
  // A plain file where the log folder belongs.
  Fixture::writeFile(logFolder, "not a folder");
  // mkdir answers EEXIST for the plain file, and the stat after it finds no directory, so the line
  // is dropped before any file is opened.
  qtlog::Append(target, QtWarningMsg, QMessageLogContext(), "lost");
  QCOMPARE(Fixture::readFile(logFolder), QByteArray("not a folder"));
  QVERIFY(!QFileInfo::exists(file));

  QVERIFY(QFile::remove(logFolder));
  // No failure is remembered: the next message tries the folders again and makes the missing one.
  qtlog::Append(target, QtWarningMsg, QMessageLogContext(), "kept");
  const QByteArray text = Fixture::readFile(file);
  QVERIFY2(text.endsWith("[Warning:] File:() Line:(0) Function:() kept\r\n"), text.constData());
  // One line end means one line: the dropped message was not kept back and written later.
  QCOMPARE(text.count("\r\n"), 1);
}

QTEST_MAIN(TestQtLog)
#include "tst_qtlog.moc"

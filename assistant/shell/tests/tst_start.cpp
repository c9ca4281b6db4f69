// The assistant's start: the install switch, the single-instance key and the log file's lines.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTextCodec>
#include <QtTest>
#include <thread>
#include <vector>

#include "appstart.h"
#include "messageoutput.h"
#include "platform/testing/temp_machine.h"
#include "xcommon.h"

// Compares the results of small start helpers with exact expected values, then installs
// MessageOutput as Qt's message handler and reads back the log files it wrote. Both tests that
// write a log create a TempMachine first and take the handler out again before they open a file.
// The handler and the clock outlast the test that sets them, so each such test puts them back
// itself.
class TestStart : public QObject {
  Q_OBJECT

 private slots:
  void installSwitch_data();
  void installSwitch();
  void singleInstanceKey();
  void lineBytes_data();
  void lineBytes();
  void dateRollOver();
  void linesOfManyThreadsStayWhole();
};

// The switch counts only as a whole argument in lower case, and other arguments may stand before
// it. The last three rows contain the word in some form and must still answer false.
void TestStart::installSwitch_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<bool>("install");
  QTest::newRow("plain start") << QStringList{"/opt/Velmora/Velmora.exe"} << false;
  QTest::newRow("switch") << QStringList{"/opt/Velmora/Velmora.exe", "-install"} << true;
  QTest::newRow("after others") << QStringList{"Velmora.exe", "a", "-install"} << true;
  // Both arguments contain "-install", so a search for the text inside the arguments would wrongly
  // answer true here.
  QTest::newRow("folder named -install")
      << QStringList{"/opt/-install/Velmora.exe", "x-install"} << false;
  QTest::newRow("longer word") << QStringList{"Velmora.exe", "--install-now"} << false;
  QTest::newRow("upper case") << QStringList{"Velmora.exe", "-INSTALL"} << false;
}

void TestStart::installSwitch() {
  QFETCH(QStringList, arguments);
  QFETCH(bool, install);
  QCOMPARE(shell::IsInstallSwitch(arguments), install);
}

void TestStart::singleInstanceKey() {
  t_client_cfg cfg;
  // With the default configuration nothing precedes the fixed part, so the key begins with its
  // underscore. A project id is put directly in front, as the second check shows.
  QCOMPARE(shell::SingleInstanceKey(cfg), QString("_Velmora_ShareMemoryKey"));
  cfg.projectId = "velmora";
  QCOMPARE(shell::SingleInstanceKey(cfg), QString("velmora_Velmora_ShareMemoryKey"));
}

void TestStart::lineBytes_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QByteArray>("word");
  QTest::newRow("debug") << int(QtDebugMsg) << QByteArray("Debug:");
  QTest::newRow("info") << int(QtInfoMsg) << QByteArray("Info:");
  QTest::newRow("warning") << int(QtWarningMsg) << QByteArray("Warning:");
  // FormatLine's output is compared byte for byte, so this word has to change together with the
  // formatter.
  QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("Critiacal:");
  QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("Error:");
}

void TestStart::lineBytes() {
  QFETCH(int, type);
  QFETCH(QByteArray, word);
  // The source path is given in full while the expected line holds main.cpp alone, so the folders
  // must be dropped.
  const QMessageLogContext context("/build/tree/assistant/shell/main.cpp", 168,
                                   "int main(int, char**)", "default");
  // Single digits and 47 milliseconds show the zero padding: 09:15:02 047.
  const QDateTime at(QDate(2024, 5, 6), QTime(9, 15, 2, 47));
  // The %1 inside the message must come out untouched; it would be lost if the text were used as a
  // format for later arguments.
  const QByteArray line =
      shelllog::FormatLine(QtMsgType(type), context, QStringLiteral("证书助手 %1 start"), at);
  // "证书助手" in GBK.
  const QByteArray gbk("\xd6\xa4\xca\xe9\xd6\xfa\xca\xd6");
  QCOMPARE(line, "[2024-05-06 09:15:02 047]  [" + word +
                     "] File:(main.cpp) Line:(168) Function:(int main(int, char**)) " + gbk +
                     " %1 start\r\n");
  // A message logged without its context still makes a whole line.
  QCOMPARE(shelllog::FormatLine(QtMsgType(type), QMessageLogContext(), "x", at),
           "[2024-05-06 09:15:02 047]  [" + word + "] File:() Line:(0) Function:() x\r\n");
}

void TestStart::dateRollOver() {
  platform::testing::TempMachine machine;
  const QDateTime late(QDate(2024, 12, 31), QTime(23, 59, 59, 999));
  const QDateTime early(QDate(2025, 1, 1), QTime(0, 0, 0, 0));
  QDateTime now = late;
  // The clock reads the local variable by reference, so assigning to it moves the log's time
  // between two messages without waiting for a real midnight.
  shelllog::SetClock([&now] { return now; });
  qInstallMessageHandler(MessageOutput);
  qDebug() << "before midnight";
  now = early;
  qWarning() << "after midnight";
  qInstallMessageHandler(nullptr);
  // The clock refers to a local of this function and must be gone before the function returns.
  shelllog::SetClock(nullptr);

  const QString folder = XCommon::GetAppDataPath() + "/log/";
  QCOMPARE(QDir(folder).entryList(QDir::Files),
           QStringList({"2024-12-31_mainApp_log.log", "2025-01-01_mainApp_log.log"}));
  QFile first(folder + "2024-12-31_mainApp_log.log");
  QVERIFY(first.open(QIODevice::ReadOnly));
  const QByteArray one = first.readAll();
  QVERIFY2(one.startsWith("[2024-12-31 23:59:59 999]  [Debug:] File:("), one.constData());
  QVERIFY(one.endsWith(" before midnight\r\n"));
  // One line end in each file shows that neither message was written to both days.
  QCOMPARE(one.count("\r\n"), 1);
  QFile second(folder + "2025-01-01_mainApp_log.log");
  QVERIFY(second.open(QIODevice::ReadOnly));
  const QByteArray two = second.readAll();
  QVERIFY2(two.startsWith("[2025-01-01 00:00:00 000]  [Warning:] File:(tst_start.cpp)"),
           two.constData());
  QVERIFY(two.endsWith(" after midnight\r\n"));
  QCOMPARE(two.count("\r\n"), 1);
  // The log is the user's alone.
  QCOMPARE(QFile::permissions(folder + "2025-01-01_mainApp_log.log") & 0x0077,
           QFileDevice::Permissions());
}

void TestStart::linesOfManyThreadsStayWhole() {
  platform::testing::TempMachine machine;
  // Long lines, so that an unserialised append would be cut into pieces.
  const QString filler(3000, QChar('x'));
  qInstallMessageHandler(MessageOutput);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &filler] {
      for (int i = 0; i < 100; ++i)
        qDebug().noquote() << QString("t%1 i%2 ").arg(t).arg(i) + filler;
    });
  // The handler is taken out only after all threads have ended; messages logged later would miss
  // the file and the count of 400.
  for (std::thread& thread : threads) thread.join();
  qInstallMessageHandler(nullptr);

  QFile file(shelllog::LogFilePath(QDateTime::currentDateTime()));
  QVERIFY(file.open(QIODevice::ReadOnly));
  // Splitting at the line feed leaves the carriage return on each line, which is why both patterns
  // end in \r.
  const QList<QByteArray> lines = file.readAll().split('\n');
  // The time stamp takes 23 characters: 10 for the date, 8 for the time, 3 for the milliseconds
  // and 2 blanks.
  const QRegularExpression whole(
      R"(^\[[-0-9: ]{23}\]  \[Debug:\] File:\(tst_start\.cpp\) .* t\d i\d+ x{3000}\r$)");
  // Qt may log of its own meanwhile (a warning of a busy machine, say): such lines must be whole
  // as well, and every piece of a cut line would fail one of the two patterns.
  const QRegularExpression anyWhole(R"(^\[[-0-9: ]{23}\]  \[\w+:\] File:\(.*\r$)");
  int ours = 0;
  for (const QByteArray& line : lines) {
    if (line.isEmpty()) continue;  // what follows the last line end
    const QString text = QString::fromLatin1(line);
    // A run of 100 x also recognises a piece of a cut line, which then fails the strict pattern
    // instead of passing as a foreign line.
    if (text.contains(QString(100, QChar('x')))) {
      QVERIFY2(whole.match(text).hasMatch(), line.left(80).constData());
      ++ours;
    } else {
      QVERIFY2(anyWhole.match(text).hasMatch(), line.left(200).constData());
    }
  }
  // Four threads of 100 messages each: a lost line fails here even when the remaining lines are
  // whole.
  QCOMPARE(ours, 400);
}

QTEST_MAIN(TestStart)
#include "tst_start.moc"

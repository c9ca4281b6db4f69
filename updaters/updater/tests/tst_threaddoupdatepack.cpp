// The package thread against a real installation folder, real archives and the shipped XZip.dll:
// a package goes in whole, or the installation stays byte for byte as it was.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <memory>

#include "test_archives.h"
#include "update_tree.h"
#include "updater/threaddoupdatepack.h"
#include "updater/updatepackowner.h"
#include "xcommon_test_support.h"

using update_tree::Listing;
using update_tree::TreeHash;
using xcommon_test::Fixture;

namespace {

const char kVersion[] = "1.2.0";
// The folder at the root of every archive built here. Entry names are this prefix plus a path.
const QString kPrefix = QString("updatePack_%1/").arg(kVersion);

// Stands in for the owner the thread asks for its paths. The tests set the plain fields before the
// thread starts; `stop` is atomic because it is changed while the thread runs.
class FakeOwner : public UpdatePackOwner {
 public:
  QString PackVersion() const override { return version; }
  QString DownloadDir() const override { return downloadDir; }
  QString FinalPath() const override { return finalPath; }
  // The thread gets the folder with a trailing backslash, while the field has none, so that
  // install() can add its own slash.
  QString ProgramDir() const override { return programDir + "\\"; }
  bool StopRequested() const override { return stop.load(); }

  QString version = kVersion;
  QString downloadDir;
  QString finalPath;
  QString programDir;
  std::atomic<bool> stop{false};
};

// What one run of the thread reported. Entry i of `texts` and entry i of `percentages` come from
// the same progress signal.
struct Outcome {
  QStringList texts;
  QList<int> percentages;
  QString result;
  bool isError = false;
  bool ended = false;
};

// Builds updateCfg.xml from rows split at "|". Replace and add rows are name|currentPath|dstPath,
// delete rows name|isFloder|dstPath, and a missing field becomes empty. Backslashes in the paths
// pass through unchanged.
QString manifest(const QStringList& replace, const QStringList& add, const QStringList& del) {
  const auto rows = [](const QStringList& list, const char* pattern) {
    QString out;
    for (const QString& row : list) {
      const QStringList f = row.split('|');
      out += QString(pattern).arg(f.value(0), f.value(1), f.value(2));
    }
    return out;
  };
  const char file[] = "<f name=\"%1\" currentPath=\"%2\" dstPath=\"%3\"/>";
  return "<?xml version=\"1.0\"?><update><replace>" + rows(replace, file) + "</replace><add>" +
         rows(add, file) + "</add><delete>" +
         rows(del, "<f name=\"%1\" isFloder=\"%2\" dstPath=\"%3\"/>") + "</delete></update>";
}

}  // namespace

// Every test follows one path: init() lays out a small installation, writePackage() builds the
// archive, and the thread applies it to the real files. The tests then compare the texts it sent
// and the folder it left, by content or by a TreeHash taken before the run.
class TestThreadDoUpdatePack : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void percentages_data();
  void percentages();
  void appliesReplaceAddDeleteInOrder();
  void anEmptyListSucceedsAtOnce();
  void failuresLeaveTheInstallationAsItWas_data();
  void failuresLeaveTheInstallationAsItWas();
  void aStopLetsTheStepFinishAndPutsEverythingBack();
  void theReplacedAgentInstallerRunsSilentlyOnceThePackageIsIn();

 private:
  QString install(const QString& relative) const { return owner_.programDir + "/" + relative; }
  void writePackage(const QString& cfg, std::vector<xzip_test::Entry> files);
  Outcome apply();

  std::unique_ptr<Fixture> f_;
  FakeOwner owner_;
  // Folders a test has locked, for cleanup() to unlock.
  QStringList immutable_;
};

// Runs before every test and every data row. The same owner_ serves them all, so the stop flag and
// the version, which some tests change, are set back here. The fixture must exist before any
// scratch path is asked for.
void TestThreadDoUpdatePack::init() {
  f_ = std::make_unique<Fixture>();
  owner_.stop = false;
  owner_.version = kVersion;
  owner_.programDir = f_->scratch("install");
  owner_.downloadDir = f_->scratch(QString("Velmora/Update/%1").arg(kVersion));
  owner_.finalPath = owner_.downloadDir + "/update_1.2.0_.zip";
  QVERIFY(QDir().mkpath(owner_.downloadDir));
  QVERIFY(QDir().mkpath(owner_.programDir));
  // Extraction needs the library in the program folder; one of the failure rows removes it again.
  QVERIFY(QFile::copy(XZIP_LIBRARY, install("XZip.dll")));
  Fixture::writeFile(install("Velmora.exe"), "old assistant");
  QFile::setPermissions(install("Velmora.exe"),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup);
  Fixture::writeFile(install("config/version.ini"), "[VERSIONINFO]\r\nVER=1.1.0\r\n");
  Fixture::writeFile(install("Calvessa.dll"), "old module");
  // The failure rows rely on these: old.txt is a file where a folder is wanted, plugins a folder
  // where a file is wanted, and oldfolder a folder that a row declares to be a file.
  Fixture::writeFile(install("old.txt"), "to be deleted");
  Fixture::writeFile(install("oldfolder/inside.txt"), "a folder to be deleted");
  Fixture::writeFile(install("plugins/keep.txt"), "a folder where a file is expected");
}

void TestThreadDoUpdatePack::cleanup() {
  // The locks come off before the fixture goes, since files in an unwritable folder cannot be
  // deleted. This also runs after a test that failed half way.
  for (const QString& path : immutable_) update_tree::MakeImmutable(path, false);
  immutable_.clear();
  f_.reset();
}

void TestThreadDoUpdatePack::writePackage(const QString& cfg, std::vector<xzip_test::Entry> files) {
  std::vector<xzip_test::Entry> entries{{kPrefix.toStdString(), "", 0}};
  // A null `cfg` leaves updateCfg.xml out of the archive altogether; an empty but non-null one
  // would still be written as an empty file.
  if (!cfg.isNull())
    entries.push_back({(kPrefix + "updateCfg.xml").toStdString(), cfg.toStdString(), 0});
  for (auto& e : files) entries.push_back(e);
  QVERIFY(xzip_test::writeArchive(owner_.finalPath.toStdString(), entries));
}

// Runs the thread to its end and collects its signals. QSignalSpy connects directly, so the
// signals are recorded although this thread sits in wait() without an event loop. After 60 seconds
// `ended` is false.
Outcome TestThreadDoUpdatePack::apply() {
  Outcome out;
  ThreadDoUpdatePack thread(&owner_);
  QSignalSpy progress(&thread, &ThreadDoUpdatePack::Sig_UpdateProcess);
  QSignalSpy result(&thread, &ThreadDoUpdatePack::Sig_UpResultInfo);
  thread.start();
  out.ended = thread.wait(60000);
  for (const auto& args : progress) {
    out.texts << args.at(0).toString();
    out.percentages << args.at(1).toInt();
  }
  // The thread must report exactly one result. Otherwise the text becomes, say, "0 results" and
  // isError stays false, so that both the success and the failure tests fail on it.
  if (result.size() == 1) {
    out.result = result.at(0).at(0).toString();
    out.isError = result.at(0).at(1).toBool();
  } else {
    out.result = QString("%1 results").arg(result.size());
  }
  return out;
}

void TestThreadDoUpdatePack::percentages_data() {
  QTest::addColumn<int>("done");
  QTest::addColumn<int>("total");
  QTest::addColumn<int>("percent");
  // 100 / 6 is 16.67 and 500 / 6 is 83.3: the fraction is dropped, not rounded.
  QTest::newRow("one of six") << 1 << 6 << 16;
  QTest::newRow("five of six") << 5 << 6 << 83;
  QTest::newRow("all") << 7 << 7 << 100;
  // 29 / 100 in single precision is 28.999...: the whole-number form has no such step back.
  QTest::newRow("no rounding down below the figure") << 29 << 100 << 29;
  // 2000000000 * 100 does not fit in 32 bits, so the product must be formed in a wider type.
  QTest::newRow("large lists") << 2000000000 << 2000000000 << 100;
  // A total of zero must give 100 and not divide by zero.
  QTest::newRow("no steps") << 0 << 0 << 100;
}

void TestThreadDoUpdatePack::percentages() {
  QFETCH(int, done);
  QFETCH(int, total);
  QFETCH(int, percent);
  QCOMPARE(update_pack::Percentage(done, total), percent);
}

// Covers each kind of row in one package: three replaced, two added (one in folders that do not
// exist yet) and two deleted (a file and a folder with contents).
void TestThreadDoUpdatePack::appliesReplaceAddDeleteInOrder() {
  writePackage(
      manifest({"version.ini|config\\version.ini|config\\version.ini",
                "Velmora.exe|Velmora.exe|Velmora.exe", "Calvessa.dll|Calvessa.dll|Calvessa.dll"},
               {"a.txt|new\\deep\\a.txt|new\\deep\\a.txt", "b.txt|b.txt|b.txt"},
               {"old.txt|no|old.txt", "oldfolder|yes|oldfolder"}),
      {{(kPrefix + "update/config/version.ini").toStdString(), "[VERSIONINFO]\r\nVER=1.2.0\r\n", 0},
       {(kPrefix + "update/Velmora.exe").toStdString(), "new assistant", 0100755},
       {(kPrefix + "update/Calvessa.dll").toStdString(), "new module", 0},
       {(kPrefix + "update/new/deep/a.txt").toStdString(), "added deep", 0},
       {(kPrefix + "update/b.txt").toStdString(), "added", 0}});
  const Outcome out = apply();
  QVERIFY(out.ended);
  QCOMPARE(out.result, QString("新版本升级成功！"));
  QVERIFY(!out.isError);
  // Seven rows make seven steps: 100 / 7 gives 14, 200 / 7 gives 28, and so on up to 700 / 7 =
  // 100.
  QCOMPARE(out.percentages, (QList<int>{14, 28, 42, 57, 71, 85, 100}));
  // One text for each row, in the order of the manifest: replace, then add, then delete.
  QCOMPARE(out.texts,
           (QStringList{"正在替换文件：version.ini", "正在替换文件：Velmora.exe",
                        "正在替换文件：Calvessa.dll", "正在新增文件：a.txt", "正在新增文件：b.txt",
                        "正在删除文件：old.txt", "正在删除文件：oldfolder"}));
  QCOMPARE(Fixture::readFile(install("config/version.ini")),
           QByteArray("[VERSIONINFO]\r\nVER=1.2.0\r\n"));
  QCOMPARE(Fixture::readFile(install("Velmora.exe")), QByteArray("new assistant"));
  QVERIFY(QFileInfo(install("Velmora.exe")).isExecutable());
  QCOMPARE(Fixture::readFile(install("new/deep/a.txt")), QByteArray("added deep"));
  // Nothing of the old files nor of the work is left behind.
  QCOMPARE(Listing(owner_.programDir),
           (QStringList{"Calvessa.dll", "Velmora.exe", "XZip.dll", "b.txt", "config/",
                        "config/version.ini", "new/", "new/deep/", "new/deep/a.txt", "plugins/",
                        "plugins/keep.txt"}));
}

// A manifest with three empty sections is valid and a success, unlike a missing manifest. With no
// steps there is no progress signal either, not even one of 100.
void TestThreadDoUpdatePack::anEmptyListSucceedsAtOnce() {
  writePackage(manifest({}, {}, {}), {});
  const QByteArray before = TreeHash(owner_.programDir);
  const Outcome out = apply();
  QCOMPARE(out.result, QString("新版本升级成功！"));
  QVERIFY(out.percentages.isEmpty());
  QCOMPARE(TreeHash(owner_.programDir), before);
}

// `extraEntry` is one more archive entry, `sabotage` a keyword the test acts on before the run,
// and `expected` a part of the error text. That text tells the stage reached: extraction, parsing,
// or the single row that failed.
void TestThreadDoUpdatePack::failuresLeaveTheInstallationAsItWas_data() {
  QTest::addColumn<QString>("cfg");
  QTest::addColumn<QString>("extraEntry");
  QTest::addColumn<QString>("sabotage");
  QTest::addColumn<QString>("expected");
  // A valid replacement that stands before the bad row in most cases, so that a failure at a later
  // step has a change to undo. Both rows draw on Velmora.exe, the one payload file the test packs.
  const QString good = "Velmora.exe|Velmora.exe|Velmora.exe";
  const QString add = "a.txt|Velmora.exe|new\\a.txt";
  QTest::newRow("zip entry outside the folder")
      << manifest({good}, {}, {}) << "../../../escaped.txt"
      << ""
      << "升级文件解压失败";
  QTest::newRow("archive cut off half way") << manifest({good}, {}, {}) << ""
                                            << "cut"
                                            << "升级文件解压失败";
  QTest::newRow("XZip.dll missing") << manifest({good}, {}, {}) << ""
                                    << "nolib"
                                    << "升级文件解压失败";
  QTest::newRow("version that climbs out") << manifest({good}, {}, {}) << ""
                                           << "version"
                                           << "升级文件解压失败";
  // The null QString makes writePackage() leave the manifest out, so extraction succeeds and
  // parsing fails.
  QTest::newRow("no manifest") << QString() << ""
                               << ""
                               << "升级文件解析失败";
  QTest::newRow("destination climbing out")
      << manifest({good, "x|Velmora.exe|..\\..\\x"}, {}, {}) << ""
      << ""
      << "升级文件解析失败";
  QTest::newRow("absolute destination") << manifest({good}, {"x|Velmora.exe|/tmp/x"}, {}) << ""
                                        << ""
                                        << "升级文件解析失败";
  QTest::newRow("destination on a drive")
      << manifest({good}, {"x|Velmora.exe|C:\\Windows\\x"}, {}) << ""
      << ""
      << "升级文件解析失败";
  // The path looks harmless as text, so it passes the parsing that refuses the rows above. Only
  // the link on disk shows that it leads outside, hence another message.
  QTest::newRow("destination through a link out of the installation")
      << manifest({good}, {"x|Velmora.exe|link\\x"}, {}) << ""
      << "link"
      << "程序目录以外";
  QTest::newRow("source missing from the package")
      << manifest({good}, {"gone.txt|gone.txt|gone.txt"}, {}) << ""
      << ""
      << "新增文件“gone.txt”";
  QTest::newRow("a folder where a file goes, in the middle")
      << manifest({good, "plugins|Velmora.exe|plugins"}, {add}, {}) << ""
      << ""
      << "替换文件“plugins”";
  // The `add` row before it creates the folder "new", which must be gone again after the failure.
  QTest::newRow("a file where a new folder goes")
      << manifest({good}, {add, "in.txt|Velmora.exe|old.txt\\in.txt"}, {}) << ""
      << ""
      << "新增文件“in.txt”";
  QTest::newRow("unwritable folder in the middle")
      << manifest({good, "f|Velmora.exe|locked\\f.txt"}, {add}, {}) << ""
      << "lock"
      << "替换文件“f”";
  // The row calls oldfolder a file while it is a folder. By then old.txt has been deleted and must
  // come back, along with the replaced and the added file.
  QTest::newRow("delete that disagrees, after other deletes")
      << manifest({good}, {add}, {"old.txt|no|old.txt", "oldfolder|no|oldfolder"}) << ""
      << ""
      << "删除文件“oldfolder”";
}

void TestThreadDoUpdatePack::failuresLeaveTheInstallationAsItWas() {
  QFETCH(QString, cfg);
  QFETCH(QString, extraEntry);
  QFETCH(QString, sabotage);
  QFETCH(QString, expected);
  std::vector<xzip_test::Entry> files{{(kPrefix + "update/Velmora.exe").toStdString(), "new", 0}};
  if (!extraEntry.isEmpty()) files.push_back({(kPrefix + extraEntry).toStdString(), "x", 0});
  writePackage(cfg, files);
  if (sabotage == "cut") {
    const QByteArray whole = Fixture::readFile(owner_.finalPath);
    // A zip file keeps its directory at the end, so the first half alone cannot be read as an
    // archive.
    Fixture::writeFile(owner_.finalPath, whole.left(whole.size() / 2));
  } else if (sabotage == "nolib") {
    QVERIFY(QFile::remove(install("XZip.dll")));
  } else if (sabotage == "version") {
    // Changed only after the archive was written, so the archive itself is sound and just the
    // version the thread is told climbs out.
    owner_.version = "..\\..\\..\\x";
  } else if (sabotage == "link") {
    QVERIFY(QDir().mkpath(f_->scratch("outside")));
    QVERIFY(QFile::link(f_->scratch("outside"), install("link")));
  } else if (sabotage == "lock") {
    // The file goes in before the lock, since nothing can be created in the folder afterwards. A
    // skip leaves before the folder is noted, so cleanup() has nothing to unlock.
    Fixture::writeFile(install("locked/f.txt"), "locked");
    if (!update_tree::MakeImmutable(install("locked"), true))
      QSKIP("no way to make a folder unwritable here");
    immutable_ << install("locked");
  }
  // Taken after the sabotage, so a removed library or an added link counts as part of the state to
  // be kept.
  const QByteArray before = TreeHash(owner_.programDir);
  const QStringList downloadBefore = Listing(f_->scratch("."));

  const Outcome out = apply();
  QVERIFY(out.ended);
  QVERIFY2(out.isError, qPrintable(out.result));
  QVERIFY2(out.result.contains(expected), qPrintable(out.result));
  // This text would say that something could not be restored. The error must be the failure
  // itself, after a complete way back.
  QVERIFY2(!out.result.contains("未能恢复"), qPrintable(out.result));
  QCOMPARE(TreeHash(owner_.programDir), before);
  // Nothing was written outside the download folder either.
  for (const QString& p : Listing(f_->scratch(".")))
    if (!downloadBefore.contains(p))
      QVERIFY2(p.startsWith("Velmora/Update/1.2.0/updatePack_1.2.0"), qPrintable(p));
  QVERIFY(!QFileInfo::exists(f_->scratch("escaped.txt")));
  // The file that would appear if the thread had written through the link.
  QVERIFY(!QFileInfo::exists(f_->scratch("outside/x")));
}

// Four rows, stopped during the second: what the first two replaced must be put back, and the add
// and the delete must not begin.
void TestThreadDoUpdatePack::aStopLetsTheStepFinishAndPutsEverythingBack() {
  writePackage(
      manifest({"Velmora.exe|Velmora.exe|Velmora.exe", "Calvessa.dll|Calvessa.dll|Calvessa.dll"},
               {"a.txt|a.txt|new\\a.txt"}, {"old.txt|no|old.txt"}),
      {{(kPrefix + "update/Velmora.exe").toStdString(), "new", 0},
       {(kPrefix + "update/Calvessa.dll").toStdString(), "new", 0},
       {(kPrefix + "update/a.txt").toStdString(), "new", 0}});
  const QByteArray before = TreeHash(owner_.programDir);
  Outcome out;
  {
    ThreadDoUpdatePack thread(&owner_);
    QSignalSpy result(&thread, &ThreadDoUpdatePack::Sig_UpResultInfo);
    int steps = 0;
    // The user confirms the stop while the second step is under way.
    connect(
        &thread, &ThreadDoUpdatePack::Sig_UpdateProcess, &thread,
        [&](const QString&, int) {
          if (++steps == 2) owner_.stop = true;
        },
        Qt::DirectConnection);
    thread.start();
    QVERIFY(thread.wait(60000));
    // The second step was announced and no third one, so the stop took effect between steps.
    QCOMPARE(steps, 2);
    QCOMPARE(result.size(), 1);
    out.result = result.at(0).at(0).toString();
    out.isError = result.at(0).at(1).toBool();
  }
  QVERIFY(out.isError);
  QCOMPARE(out.result, QString("升级已取消，原有文件已恢复。"));
  QCOMPARE(TreeHash(owner_.programDir), before);
}

void TestThreadDoUpdatePack::theReplacedAgentInstallerRunsSilentlyOnceThePackageIsIn() {
  const QString marker = f_->scratch("installer-ran.txt");
  // The script writes its arguments to a temporary file and renames it, so the marker appears only
  // once its contents are complete. Otherwise the poll below could read it while still empty.
  const QString script =
      QString("#!/bin/sh\nprintf '%s' \"$*\" > '%1.tmp' && mv '%1.tmp' '%1'\n").arg(marker);
  // A second installer of the same name, which arrives as an added file. It leaves its own marker
  // if it is ever run.
  const QString addedMarker = f_->scratch("added-installer-ran.txt");
  const QString added = QString("#!/bin/sh\ntouch '%1'\n").arg(addedMarker);
  writePackage(
      manifest({"TarnwickInstall.exe|TarnwickInstall.exe|localServer\\TarnwickInstall.exe"},
               {"TarnwickInstall.exe|other\\TarnwickInstall.exe|other\\TarnwickInstall.exe"}, {}),
      {{(kPrefix + "update/TarnwickInstall.exe").toStdString(), script.toStdString(), 0100755},
       {(kPrefix + "update/other/TarnwickInstall.exe").toStdString(), added.toStdString(),
        0100755}});
  const Outcome out = apply();
  QCOMPARE(out.result, QString("新版本升级成功！"));
  // The installer is a process of its own and may still be running when the thread has ended, so
  // the marker is polled for.
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), 30000);
  QCOMPARE(Fixture::readFile(marker), QByteArray("/S"));
  // The added installer is in place and could run, yet its marker is missing: only the replaced
  // one is started. This is checked after the other marker has appeared, to give a wrong start
  // time to show.
  QVERIFY(QFileInfo(install("other/TarnwickInstall.exe")).isExecutable());
  QVERIFY(!QFileInfo::exists(addedMarker));
}

QTEST_GUILESS_MAIN(TestThreadDoUpdatePack)
#include "tst_threaddoupdatepack.moc"

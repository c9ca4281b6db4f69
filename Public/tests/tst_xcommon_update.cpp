// Update files: the download location, MD5, the package manifest and the file operations that
// apply it to an installation.
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>
#include <memory>

#include "platform/knownfolders.h"
#include "xcommon.h"
#include "xcommon_internal.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;

namespace {

const QDateTime kBackupTime(QDate(2019, 8, 22), QTime(15, 30, 12, 123));
const char kBackupSuffix[] = "2019_08_22_153012_123";

// The expected digest comes from the md5sum program, so the library is not compared with itself.
// The first 32 characters of its output are the hex digest, before the file name. If the program
// cannot be run, the result is empty and the comparison fails.
QByteArray md5sumOf(const QString& file) {
  QProcess p;
  p.start("md5sum", {file});
  p.waitForFinished();
  return p.readAllStandardOutput().left(32);
}

// The names in a folder, sorted; what a failed operation must leave as it was.
QStringList listing(const QString& dir) {
  // QDir::System makes broken links show up too, and QDir::Hidden dot files, so a leftover of
  // either kind changes the list. Only this one level is read, and only names, so contents need
  // their own check.
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDir::Name);
}

QString dump(const QVector<t_update_replace_info>& l) {
  QStringList out;
  for (const auto& e : l) out << e.name + "," + e.currentPath + "," + e.dstPath;
  return out.join(";");
}
QString dump(const QVector<t_update_add_info>& l) {
  QStringList out;
  for (const auto& e : l) out << e.name + "," + e.currentPath + "," + e.dstPath;
  return out.join(";");
}
QString dump(const QVector<t_update_delete_info>& l) {
  QStringList out;
  // The flag is written out as a word, so a wrong isFloder shows in the compared text.
  for (const auto& e : l) out << e.name + "," + e.dstPath + "," + (e.isFloder ? "folder" : "file");
  return out.join(";");
}

// A write limit for this process, so that a copy fails after its first bytes as on a full disk.
class FileSizeLimit {
 public:
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that the copying code can handle.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without special rights.
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  // The limit holds for every file this process writes, so an object of this class should live
  // only around the call under test.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit old_{};
  sighandler_t previous_;
};

}  // namespace

// Qt Test runs init() before and cleanup() after every test slot, and for slots with data around
// each row, also when a check has failed. Each row therefore starts with a new Fixture and with
// empty install_ and pack_ folders.
class TestXCommonUpdate : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    f_ = std::make_unique<Fixture>();
    xcommon_detail::setClock([] { return kBackupTime; });
    install_ = f_->scratch("install");
    pack_ = f_->scratch("pack");
    QDir().mkpath(install_);
    QDir().mkpath(pack_);
  }
  void cleanup() {
    // The library remembers the backups it has made from one call to the next. They are dealt with
    // here, while the fixture still exists, so that a RestoreUpdateBackups() in a later test does
    // not meet files of this one.
    XCommon::RemoveUpdateBackups();
    xcommon_detail::setClock(nullptr);
    f_.reset();
  }

  void downloadDirOnAFreshAccount();
  void downloadDirRefusesNamesWithFolders_data();
  void downloadDirRefusesNamesWithFolders();

  void md5OfFiles_data();
  void md5OfFiles();
  void md5OfWhatCannotBeRead();
  void checkFileMd5_data();
  void checkFileMd5();

  void manifestGrammar();
  void manifestThatIsNoXml();
  void manifestPaths_data();
  void manifestPaths();
  void packPathsStayInTheirFolders_data();
  void packPathsStayInTheirFolders();

  void replaceKeepsTheOldFileAsBackup();
  void backupsLastUntilThePackageIsSwapped();
  void addPutsANewFile();
  void addIntoAMissingFolderCreatesNothing();
  void missingSourceChangesNothing();
  void copyFailingMidwayLeavesTheOldFile();
  void backupThatCannotBeMadeLeavesTheOldFile();
  void folderInTheWayIsNotReplaced();
  void deleteFileAndFolder();
  void deleteRefusesAMismatch_data();
  void deleteRefusesAMismatch();
  void deleteRemovesALinkNotItsTarget();

 private:
  // These two build paths with a slash. Tests that join install_ or pack_ with a backslash do so
  // to pass the Windows form to the library.
  QString install(const QString& rel) const { return install_ + "/" + rel; }
  QString packed(const QString& rel) const { return pack_ + "/" + rel; }
  std::unique_ptr<Fixture> f_;
  QString install_;
  QString pack_;
};

void TestXCommonUpdate::downloadDirOnAFreshAccount() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  // Checks first that the config location lies below the fixture's root, since the call further
  // down creates a folder there.
  QVERIFY(folder.startsWith(QString::fromStdString(f_->machine().root())));
  QVERIFY(!QFileInfo::exists(folder));
  QString path = "untouched";
  XCommon::GetDownloadDir("install_1.0.0.2_.exe", path);
  // The folder keeps its slashes and only the file name is joined with a backslash, so the mixed
  // path has to go through toNativePath() before Qt can find the file.
  QCOMPARE(path, folder + "\\install_1.0.0.2_.exe");
  QVERIFY(QFileInfo(folder).isDir());
  // The Windows form names the file in that folder.
  QCOMPARE(xcommon_detail::toNativePath(path), folder + "/install_1.0.0.2_.exe");
}

void TestXCommonUpdate::downloadDirRefusesNamesWithFolders_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("climbing") << "..\\..\\Velmora.exe";
  QTest::newRow("slash") << "a/b.exe";
  // This name has no separator at all, but the colon makes it a path on a drive.
  QTest::newRow("drive") << "C:x.exe";
  QTest::newRow("dots") << "..";
  QTest::newRow("empty") << "";
}

void TestXCommonUpdate::downloadDirRefusesNamesWithFolders() {
  QFETCH(QString, name);
  QString path = "untouched";
  XCommon::GetDownloadDir(name, path);
  // A refused name shows in the output argument, which must still hold what the caller put there.
  QCOMPARE(path, QString("untouched"));
}

void TestXCommonUpdate::md5OfFiles_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::newRow("empty") << QByteArray();
  QTest::newRow("abc") << QByteArray("abc");
  // 4096 and 4097 bytes test the edge between a read that fills a block exactly and one that
  // leaves a single byte over.
  QTest::newRow("one block") << QByteArray(4096, 'a');
  QTest::newRow("one block and a byte") << QByteArray(4097, 'b');
  QByteArray mixed;
  // The formula gives bytes over the whole range, zero included, so a digest that stopped at a
  // zero byte would differ. 100000 bytes are 24 blocks of 4096 and a rest of 1696.
  for (int i = 0; i < 100000; ++i) mixed += char(i * 7 + i / 13);
  QTest::newRow("binary, many blocks") << mixed;
}

void TestXCommonUpdate::md5OfFiles() {
  QFETCH(QByteArray, content);
  const QString file = Fixture::writeFile(f_->scratch("f.bin"), content);
  // xGetFileMD5() appends to the string it is given, so the prefix must still stand before the
  // digest. A caller that wants the digest alone has to pass an empty string.
  QString md5 = "prefix:";
  QVERIFY(XCommon::xGetFileMD5(file, md5));
  QCOMPARE(md5, "prefix:" + QString::fromLatin1(md5sumOf(file)));
  if (content.isEmpty()) QCOMPARE(md5, QString("prefix:d41d8cd98f00b204e9800998ecf8427e"));
}

void TestXCommonUpdate::md5OfWhatCannotBeRead() {
  QString md5 = "kept";
  QVERIFY(!XCommon::xGetFileMD5(f_->scratch("missing.bin"), md5));
  // A folder exists but has no content to read, so it must fail like a missing file, without
  // appending anything.
  QVERIFY(!XCommon::xGetFileMD5(install_, md5));
  QCOMPARE(md5, QString("kept"));
}

void TestXCommonUpdate::checkFileMd5_data() {
  QTest::addColumn<bool>("fileExists");
  QTest::addColumn<QString>("expected");
  QTest::addColumn<bool>("matches");
  // The MD5 of the three bytes "abc", which checkFileMd5() writes into the file.
  const QString abc = "900150983cd24fb0d6963f7d28e17f72";
  QTest::newRow("lower case") << true << abc << true;
  QTest::newRow("upper case") << true << abc.toUpper() << true;
  QTest::newRow("mixed case") << true << "900150983CD24fb0d6963f7d28e17F72" << true;
  QTest::newRow("other digest") << true << "900150983cd24fb0d6963f7d28e17f73" << false;
  QTest::newRow("with a blank") << true << abc + " " << false;
  QTest::newRow("empty expected") << true << "" << false;
  // A digest that could not be computed would be empty as well and equal to the expected text. The
  // failed read must decide, not the comparison.
  QTest::newRow("unreadable file, empty expected") << false << "" << false;
  QTest::newRow("unreadable file") << false << abc << false;
}

void TestXCommonUpdate::checkFileMd5() {
  QFETCH(bool, fileExists);
  QFETCH(QString, expected);
  QFETCH(bool, matches);
  const QString file = f_->scratch("abc.bin");
  if (fileExists) Fixture::writeFile(file, "abc");
  QCOMPARE(XCommon::CheckFileMD5(file, expected), matches);
}

void TestXCommonUpdate::manifestGrammar() {
  const QString manifest = Fixture::writeFile(f_->scratch("updateCfg.xml"), R"(<?xml version="1.0"?>
<anything>
  <replace>
    <file name="Velmora.exe" currentPath="Velmora.exe" dstPath="Velmora.exe"/>
    <!-- a comment is no entry -->
    <file name="skipped" currentPath="" dstPath="x"/>
    <other name="cfg" currentPath="config\cfg.ini" dstPath="config\cfg.ini"/>
  </replace>
  <group>
    <replace><file name="second" currentPath="b" dstPath="b"/></replace>
    <add><file name="Calvessa.dll" currentPath="Calvessa.dll" dstPath="Calvessa.dll"/></add>
  </group>
  <delete>
    <file name="old" isFloder="no" dstPath="old.txt"/>
    <file name="logs" isFloder="yes" dstPath="oldlogs"/>
    <file name="caps" isFloder="YES" dstPath="caps"/>
    <file name="no flag" dstPath="nf"/>
  </delete>
</anything>
)");
  // The lists start with a stale entry each, to show that parsing replaces their content instead
  // of adding to it.
  QVector<t_update_replace_info> replace{{"stale", "s", "s"}};
  QVector<t_update_add_info> add{{"stale", "s", "s"}};
  QVector<t_update_delete_info> del{{"stale", "s", true}};
  QVERIFY(XCommon::ParseUpdatePackCfgXml(manifest, replace, add, del));
  QCOMPARE(dump(replace), QString("Velmora.exe,Velmora.exe,Velmora.exe;"
                                  "cfg,config\\cfg.ini,config\\cfg.ini;second,b,b"));
  QCOMPARE(dump(add), QString("Calvessa.dll,Calvessa.dll,Calvessa.dll"));
  // Only the exact text "yes" marks a folder, so "YES" gives a file. The entry without isFloder is
  // missing here: it is skipped, not taken as a file.
  QCOMPARE(dump(del), QString("old,old.txt,file;logs,oldlogs,folder;caps,caps,file"));
}

void TestXCommonUpdate::manifestThatIsNoXml() {
  QVector<t_update_replace_info> replace{{"stale", "s", "s"}};
  QVector<t_update_add_info> add{{"stale", "s", "s"}};
  QVector<t_update_delete_info> del{{"stale", "s", true}};
  const QString broken = Fixture::writeFile(f_->scratch("broken.xml"), "<update><replace>");
  QVERIFY(!XCommon::ParseUpdatePackCfgXml(broken, replace, add, del));
  // A failed parse empties the lists too, so a caller that overlooks the result does not apply the
  // stale entries.
  QVERIFY(replace.isEmpty() && add.isEmpty() && del.isEmpty());
  QVERIFY(!XCommon::ParseUpdatePackCfgXml(f_->scratch("missing.xml"), replace, add, del));
  // A manifest nested past what any package needs is refused, not parsed until the stack ends.
  const QString deep = Fixture::writeFile(
      f_->scratch("deep.xml"), "<update><replace><f name=\"a\" currentPath=\"a\" dstPath=\"a\"/>" +
                                   QByteArray("<x>").repeated(40000) +
                                   QByteArray("</x>").repeated(40000) + "</replace></update>");
  QVERIFY(!XCommon::ParseUpdatePackCfgXml(deep, replace, add, del));
  QVERIFY(replace.isEmpty() && add.isEmpty() && del.isEmpty());
}

void TestXCommonUpdate::manifestPaths_data() {
  QTest::addColumn<QString>("entry");
  QTest::addColumn<bool>("accepted");
  const auto replace = [](const QString& cur, const QString& dst) {
    return QString("<replace><f name=\"n\" currentPath=\"%1\" dstPath=\"%2\"/></replace>")
        .arg(cur, dst);
  };
  const auto del = [](const QString& dst) {
    return QString("<delete><f name=\"n\" isFloder=\"yes\" dstPath=\"%1\"/></delete>").arg(dst);
  };
  QTest::newRow("below the folders")
      << replace("config\\version.ini", "config/version.ini") << true;
  // A part "." changes nothing, and "..a" and "b.." are ordinary names. Only a whole part ".."
  // climbs, so a search for two dots anywhere in the path would refuse too much.
  QTest::newRow("dot parts and dotted names") << replace(".\\a\\.\\b", "..a\\b..") << true;
  QTest::newRow("climbing destination") << replace("x", "..\\..\\x") << false;
  QTest::newRow("climbing source") << replace("..\\..\\..\\etc\\passwd", "x") << false;
  // The path enters a, goes back out of it and then one level above the folder, so looking at the
  // first part alone is not enough.
  QTest::newRow("climbing in the middle") << replace("x", "a\\..\\..\\x") << false;
  QTest::newRow("slash climbing") << replace("x", "a/../../x") << false;
  // Windows drops trailing dots and blanks from a name, so a part made only of them cannot pass as
  // a normal folder name.
  QTest::newRow("dots and blanks") << replace("x", ". .\\x") << false;
  QTest::newRow("drive path") << replace("x", "C:\\windows\\system32\\x.dll") << false;
  // Without a backslash after the colon the path is relative to the current folder of that drive,
  // not to the installation.
  QTest::newRow("drive relative") << replace("x", "c:x") << false;
  QTest::newRow("root of the drive") << replace("x", "\\windows\\x") << false;
  QTest::newRow("absolute Linux path") << replace("/etc/passwd", "x") << false;
  // The path stays inside, but as a folder to delete it would mean the whole installation.
  QTest::newRow("only the folder itself") << del(".") << false;
  QTest::newRow("deleting above") << del("..") << false;
  QTest::newRow("add climbing") << "<add><f name=\"n\" currentPath=\"x\" dstPath=\"..\\x\"/></add>"
                                << false;
}

void TestXCommonUpdate::manifestPaths() {
  QFETCH(QString, entry);
  QFETCH(bool, accepted);
  // A harmless entry first: a refused manifest must not hand out even that one.
  const QString manifest = Fixture::writeFile(
      f_->scratch("updateCfg.xml"),
      ("<u><add><f name=\"ok\" currentPath=\"ok\" dstPath=\"ok\"/></add>" + entry + "</u>")
          .toUtf8());
  QVector<t_update_replace_info> replace;
  QVector<t_update_add_info> add;
  QVector<t_update_delete_info> del;
  QCOMPARE(XCommon::ParseUpdatePackCfgXml(manifest, replace, add, del), accepted);
  QCOMPARE(add.isEmpty(), !accepted);
  // An accepted manifest gives the "ok" entry and the row's own entry, two in all; a refused one
  // gives none.
  QCOMPARE(replace.size() + add.size() + del.size(), accepted ? 2 : 0);
}

void TestXCommonUpdate::packPathsStayInTheirFolders_data() {
  QTest::addColumn<QString>("currentPath");
  QTest::addColumn<QString>("dstPath");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("plain") << "Velmora.exe"
                         << "config\\version.ini" << true;
  // The file on disk is config/version.ini; the path is accepted although its letter case differs,
  // as on Windows.
  QTest::newRow("letter case of the installation") << "Velmora.exe"
                                                   << "CONFIG\\Version.ini" << true;
  // The check allows folders that do not exist yet. UpdateAddFile() does not create them, as
  // addIntoAMissingFolderCreatesNothing() shows.
  QTest::newRow("new file in a new folder") << "Velmora.exe"
                                            << "new\\deeper\\x.dll" << true;
  QTest::newRow("through a link out of the installation") << "Velmora.exe"
                                                          << "linkout\\x.dll" << false;
  QTest::newRow("link out of the package") << "leak"
                                           << "x" << false;
  // The link's target does not exist, so the path cannot be treated as a new file: writing through
  // the link would create the target outside the installation.
  QTest::newRow("dangling link") << "Velmora.exe"
                                 << "dangling" << false;
  QTest::newRow("link inside the installation") << "Velmora.exe"
                                                << "linkin\\version.ini" << true;
  QTest::newRow("climbing") << "Velmora.exe"
                            << "..\\outside.txt" << false;
}

void TestXCommonUpdate::packPathsStayInTheirFolders() {
  QFETCH(QString, currentPath);
  QFETCH(QString, dstPath);
  QFETCH(bool, accepted);
  const QString outside = f_->scratch("outside");
  QDir().mkpath(outside);
  Fixture::writeFile(outside + "/secret", "s");
  Fixture::writeFile(install("config/version.ini"), "v");
  Fixture::writeFile(packed("Velmora.exe"), "new");
  // The links give each row its case: linkout and dangling lead from the installation to places
  // outside it, linkin stays within it, and leak leads from the package to a file outside.
  QVERIFY(QFile::link(outside, install("linkout")));
  QVERIFY(QFile::link(install("config"), install("linkin")));
  QVERIFY(QFile::link(f_->scratch("nowhere"), install("dangling")));
  QVERIFY(QFile::link(outside + "/secret", packed("leak")));

  const QVector<t_update_replace_info> replace{{"r", currentPath, dstPath}};
  const QString appDir = install_ + "\\";  // as the program folder is given: with a backslash
  // The same pair of paths goes through the replace list and then the add list, which must be
  // judged alike.
  QCOMPARE(XCommon::CheckUpdatePackPaths(pack_, appDir, replace, {}, {}), accepted);
  QCOMPARE(XCommon::CheckUpdatePackPaths(pack_, appDir, {}, {{"a", currentPath, dstPath}}, {}),
           accepted);
  // A delete entry has no source path. The "leak" row is refused for its source alone, so its
  // destination "x" would be accepted here and the row is left out.
  if (currentPath == "Velmora.exe")
    QCOMPARE(XCommon::CheckUpdatePackPaths(pack_, appDir, {}, {}, {{"d", dstPath, false}}),
             accepted);
}

void TestXCommonUpdate::replaceKeepsTheOldFileAsBackup() {
  Fixture::writeFile(install("Velmora.exe"), "old program");
  Fixture::writeFile(packed("Velmora.exe"), "new program");
  // The new file must take over the execute permission of the packed one, or the replaced program
  // could not be started on Linux.
  QFile::setPermissions(packed("Velmora.exe"), QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ExeOwner | QFile::ReadGroup |
                                                   QFile::ExeGroup);
  QVERIFY(XCommon::UpdateReplaceFile(pack_ + "\\Velmora.exe", install_ + "\\Velmora.exe"));
  QCOMPARE(Fixture::readFile(install("Velmora.exe")), QByteArray("new program"));
  QVERIFY(QFileInfo(install("Velmora.exe")).isExecutable());
  QCOMPARE(Fixture::readFile(install(QString("Velmora.exe") + kBackupSuffix)),
           QByteArray("old program"));
  // Nothing else: no temporary file is left behind.
  QCOMPARE(listing(install_), QStringList({"Velmora.exe", QString("Velmora.exe") + kBackupSuffix}));
  // The packed file is copied, not moved, so the package stays complete.
  QCOMPARE(Fixture::readFile(packed("Velmora.exe")), QByteArray("new program"));
}

void TestXCommonUpdate::backupsLastUntilThePackageIsSwapped() {
  // Fills the package again and applies it to both files. The add step meets an existing
  // Calvessa.dll here and must back it up like a replace. With the clock fixed, the second run
  // needs the same backup names, so it works only if the first round has left no backup behind.
  const auto apply = [&] {
    Fixture::writeFile(packed("Velmora.exe"), "new program");
    Fixture::writeFile(packed("Calvessa.dll"), "new module");
    return XCommon::UpdateReplaceFile(packed("Velmora.exe"), install("Velmora.exe")) &&
           XCommon::UpdateAddFile(packed("Calvessa.dll"), install("Calvessa.dll"));
  };
  const QStringList installed{"Calvessa.dll", "Velmora.exe"};
  Fixture::writeFile(install("Velmora.exe"), "old program");
  Fixture::writeFile(install("Calvessa.dll"), "old module");

  // A package that failed later on: the old files come back, and no backup is left.
  QVERIFY(apply());
  // Two installed files and one backup of each.
  QCOMPARE(listing(install_).size(), 4);
  QVERIFY(XCommon::RestoreUpdateBackups());
  QCOMPARE(listing(install_), installed);
  QCOMPARE(Fixture::readFile(install("Velmora.exe")), QByteArray("old program"));
  QCOMPARE(Fixture::readFile(install("Calvessa.dll")), QByteArray("old module"));

  // A package swapped in whole: its backups go, the new files stay.
  QVERIFY(apply());
  QVERIFY(XCommon::RemoveUpdateBackups());
  QCOMPARE(listing(install_), installed);
  QCOMPARE(Fixture::readFile(install("Velmora.exe")), QByteArray("new program"));
  QCOMPARE(Fixture::readFile(install("Calvessa.dll")), QByteArray("new module"));
  // Handled backups are forgotten: a later failure does not bring back an older installation.
  QVERIFY(XCommon::RestoreUpdateBackups());
  QCOMPARE(Fixture::readFile(install("Velmora.exe")), QByteArray("new program"));
}

void TestXCommonUpdate::addPutsANewFile() {
  Fixture::writeFile(packed("Calvessa.dll"), "module");
  QVERIFY(XCommon::UpdateAddFile(packed("Calvessa.dll"), install("Calvessa.dll")));
  QCOMPARE(Fixture::readFile(install("Calvessa.dll")), QByteArray("module"));
  QCOMPARE(listing(install_), QStringList({"Calvessa.dll"}));
}

void TestXCommonUpdate::addIntoAMissingFolderCreatesNothing() {
  Fixture::writeFile(packed("x.dll"), "x");
  // The plugins folder does not exist. The call must fail and not create it, so the listing stays
  // empty.
  QVERIFY(!XCommon::UpdateAddFile(packed("x.dll"), install_ + "\\plugins\\x.dll"));
  QVERIFY(listing(install_).isEmpty());
}

void TestXCommonUpdate::missingSourceChangesNothing() {
  Fixture::writeFile(install("Velmora.exe"), "old");
  // The source has to be found before the installed file is touched; otherwise the old program
  // would already be renamed to its backup when the copy fails. The single name in the listing
  // shows that no backup was made.
  QVERIFY(!XCommon::UpdateReplaceFile(packed("Velmora.exe"), install("Velmora.exe")));
  QVERIFY(!XCommon::UpdateAddFile(packed("Velmora.exe"), install("Velmora.exe")));
  QCOMPARE(Fixture::readFile(install("Velmora.exe")), QByteArray("old"));
  QCOMPARE(listing(install_), QStringList({"Velmora.exe"}));
}

void TestXCommonUpdate::copyFailingMidwayLeavesTheOldFile() {
  Fixture::writeFile(install("Velmora.exe"), "old program");
  Fixture::writeFile(packed("Velmora.exe"), QByteArray(200000, 'n'));
  // The result is kept in a variable so that the checks run after the limit is lifted, as they may
  // write output themselves.
  bool replaced;
  {
    // The packed file was written before the limit applies. Of its 200000 bytes at most 50000 can
    // be copied, so the failure comes in the middle of the file. The listing below shows that the
    // partial copy is removed.
    const FileSizeLimit limit(50000);
    replaced = XCommon::UpdateReplaceFile(packed("Velmora.exe"), install("Velmora.exe"));
  }
  QVERIFY(!replaced);
  QCOMPARE(Fixture::readFile(install("Velmora.exe")), QByteArray("old program"));
  QCOMPARE(listing(install_), QStringList({"Velmora.exe"}));
}

void TestXCommonUpdate::backupThatCannotBeMadeLeavesTheOldFile() {
  // An older backup of the same name and time is never overwritten; the step fails instead.
  Fixture::writeFile(install("Velmora.exe"), "old program");
  // The fixed clock makes the library choose exactly this name for its backup, so the name is
  // already taken.
  Fixture::writeFile(install(QString("Velmora.exe") + kBackupSuffix), "earlier backup");
  Fixture::writeFile(packed("Velmora.exe"), "new program");
  QVERIFY(!XCommon::UpdateReplaceFile(packed("Velmora.exe"), install("Velmora.exe")));
  QCOMPARE(Fixture::readFile(install("Velmora.exe")), QByteArray("old program"));
  QCOMPARE(Fixture::readFile(install(QString("Velmora.exe") + kBackupSuffix)),
           QByteArray("earlier backup"));
  QCOMPARE(listing(install_), QStringList({"Velmora.exe", QString("Velmora.exe") + kBackupSuffix}));
}

void TestXCommonUpdate::folderInTheWayIsNotReplaced() {
  Fixture::writeFile(install("config/cfg.ini"), "cfg");
  Fixture::writeFile(packed("config"), "a file");
  // The destination is a folder and the source a file. The folder must be neither replaced nor
  // renamed to a backup, and the listing would show either.
  QVERIFY(!XCommon::UpdateReplaceFile(packed("config"), install("config")));
  QCOMPARE(Fixture::readFile(install("config/cfg.ini")), QByteArray("cfg"));
  QCOMPARE(listing(install_), QStringList({"config"}));
}

void TestXCommonUpdate::deleteFileAndFolder() {
  Fixture::writeFile(install("old.txt"), "o");
  Fixture::writeFile(install("oldlogs/a.log"), "a");
  Fixture::writeFile(install("oldlogs/deeper/b.log"), "b");
  Fixture::writeFile(install("keep.txt"), "k");
  QVERIFY(XCommon::UpdateDeleteFile(install_ + "\\old.txt"));
  QVERIFY(XCommon::UpdateDeleteFile(install_ + "\\oldlogs", true));
  QCOMPARE(listing(install_), QStringList({"keep.txt"}));
  // Deleting what is no longer there counts as a failure, not as already done.
  QVERIFY(!XCommon::UpdateDeleteFile(install_ + "\\old.txt"));
}

void TestXCommonUpdate::deleteRefusesAMismatch_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<bool>("isFloder");
  QTest::newRow("a folder named as a file") << "oldlogs" << false;
  QTest::newRow("a file named as a folder") << "old.txt" << true;
}

void TestXCommonUpdate::deleteRefusesAMismatch() {
  QFETCH(QString, path);
  QFETCH(bool, isFloder);
  Fixture::writeFile(install("old.txt"), "o");
  Fixture::writeFile(install("oldlogs/a.log"), "a");
  // The flag must agree with what is on disk, in both directions. A wrong entry in a manifest thus
  // cannot remove a whole folder where a single file was meant.
  QVERIFY(!XCommon::UpdateDeleteFile(install(path), isFloder));
  QCOMPARE(listing(install_), QStringList({"old.txt", "oldlogs"}));
  QCOMPARE(listing(install("oldlogs")), QStringList({"a.log"}));
}

void TestXCommonUpdate::deleteRemovesALinkNotItsTarget() {
  const QString outside = f_->scratch("outside");
  Fixture::writeFile(outside + "/precious", "p");
  QVERIFY(QFile::link(outside, install("shared")));
  // The link points to a folder and is deleted with the folder flag. The removal must stop at the
  // link itself; following it would delete files outside the installation.
  QVERIFY(XCommon::UpdateDeleteFile(install("shared"), true));
  QVERIFY(listing(install_).isEmpty());
  QCOMPARE(Fixture::readFile(outside + "/precious"), QByteArray("p"));
}

QTEST_GUILESS_MAIN(TestXCommonUpdate)
#include "tst_xcommon_update.moc"

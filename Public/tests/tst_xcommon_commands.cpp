// The command lines with which the environment checks and repairs start their programs, taken
// from a recording shell: parameter texts exactly, quoting included.
#include <QProcess>
#include <QtTest>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/machine.h"
#include "platform/registry.h"
#include "xcommon.h"
#include "xcommon_env_support.h"

using xcommon_test::EnvFixture;
using xcommon_test::Launch;
using xcommon_test::RecordingShell;

namespace {

QString app() { return EnvFixture::appDir() + "\\"; }

QString firefoxFolder() { return EnvFixture::roaming() + "/Mozilla/Firefox/"; }

void writeProfile(const QStringList& databases) {
  EnvFixture::writeFile(
      firefoxFolder() + "profiles.ini",
      "[Profile0]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/abcd.default\r\n");
  for (const char* old : {"cert8.db", "cert9.db"})
    QFile::remove(firefoxFolder() + "Profiles/abcd.default/" + old);
  for (const QString& db : databases)
    EnvFixture::writeFile(firefoxFolder() + "Profiles/abcd.default/" + db, "");
}

void setXp(bool xp) {
  platform::machine::Facts f = platform::machine::facts();
  f.isXP = xp;
  platform::machine::writeFacts(f);
}

}  // namespace

class TestXCommonCommands : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void shellCommandLines();
  void controlRepairRunsRegsvr32InTurn();
  void firefoxImportsEachCertificateForTlsOnly();
  void anExceptionGivesFailed();

 private:
  std::unique_ptr<EnvFixture> f_;
};

void TestXCommonCommands::init() { f_ = std::make_unique<EnvFixture>(); }

void TestXCommonCommands::cleanup() { f_.reset(); }

void TestXCommonCommands::shellCommandLines() {
  const QString profile = firefoxFolder() + "Profiles/abcd.default";
  const QString rootPem = app() + "ssl/sslcerts/rootcert.pem";
  const QString certutil = app() + "ssl/sslutil/certutil.exe";
  auto shipCertutil = [] {
    EnvFixture::writeFile(EnvFixture::appDir() + "/ssl/sslutil/certutil.exe", "x");
  };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<bool()> call;
    QString file;
    QString params;
  } cases[] = {
      {"NetONEX package, silent",
       [] { EnvFixture::writeFile(EnvFixture::appDir() + "/control/netonex.msi", "x"); },
       [] { return XCommon::InstallSyan(); }, app() + "control\\netonex.msi", " /qn"},
      {"HTTPS root certificates into the registry", [] {},
       [] { return XCommon::ImportHttpsRootReg(); }, "regedit.exe",
       " /s \"" + app() + "config\\rootCert\\httpsroot.reg\""},
      {"SM2 root certificate into the registry", [] {}, [] { return XCommon::ImportSm2RootReg(); },
       "regedit.exe", " /s \"" + app() + "config\\rootCert\\quolt_sm2.reg\""},
      {"Firefox import into cert9.db",
       [=] {
         shipCertutil();
         writeProfile({"cert9.db"});
       },
       [=] { return XCommon::ImportFireFoxSSLCert(profile, "ssl_tarnwickroot", rootPem); },
       certutil,
       " -A -n \"ssl_tarnwickroot\" -i \"" + rootPem + "\" -t \"C,,\" -d sql:\"" + profile + "\""},
      {"Firefox import with both databases: cert9.db",
       [=] {
         shipCertutil();
         writeProfile({"cert8.db", "cert9.db"});
       },
       [=] { return XCommon::ImportFireFoxSSLCert(profile, "ssl_tarnwickroot", rootPem); },
       certutil,
       " -A -n \"ssl_tarnwickroot\" -i \"" + rootPem + "\" -t \"C,,\" -d sql:\"" + profile + "\""},
      {"Firefox import into cert8.db",
       [=] {
         shipCertutil();
         writeProfile({"cert8.db"});
       },
       [=] { return XCommon::ImportFireFoxSSLCert(profile, "ssl_tarnwickroot_xp", rootPem); },
       certutil,
       " -A -n \"ssl_tarnwickroot_xp\" -i \"" + rootPem + "\" -t \"C,,\" -d \"" + profile + "\""},
      // Uninstall entries: program and arguments apart, then the silent switch.
      {"uninstaller in quotes", [] {},
       [] { return XCommon::RunUninstaller("\"C:\\Program Files\\Velmora Service\\uninst.exe\""); },
       "C:\\Program Files\\Velmora Service\\uninst.exe", " /S"},
      {"uninstaller in quotes with arguments of its own", [] {},
       [] {
         return XCommon::RunUninstaller(
             "\"C:\\Program Files\\V\\uninst.exe\" _?=C:\\Program Files\\V");
       },
       "C:\\Program Files\\V\\uninst.exe", "_?=C:\\Program Files\\V /S"},
      {"Windows Installer product", [] {},
       [] {
         return XCommon::RunUninstaller("MsiExec.exe /X{3226E63B-5199-44A3-AA18-6E9A683CB59A}");
       },
       "MsiExec.exe", "/X{3226E63B-5199-44A3-AA18-6E9A683CB59A} /qn"},
      {"unquoted path with blanks that names a file",
       [] {
         EnvFixture::writeFile(EnvFixture::onPc("C:\\Program Files\\Velmora Service\\uninst.exe"),
                               "x");
       },
       [] { return XCommon::RunUninstaller("C:\\Program Files\\Velmora Service\\uninst.exe"); },
       "C:\\Program Files\\Velmora Service\\uninst.exe", " /S"},
      {"token watcher's uninstall entry",
       [] {
         platform::reg::writeString(
             platform::reg::Root::LocalMachine,
             "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
             "{3226E63B-5199-44A3-AA18-6E9A683CB59A}",
             "UninstallString", "\"C:\\Program Files (x86)\\VelmoraService\\uninst.exe\"");
       },
       [] { return XCommon::UninstallVelmoraService(); },
       "C:\\Program Files (x86)\\VelmoraService\\uninst.exe", " /S"},
  };
  for (const Case& c : cases) {
    c.prepare();
    RecordingShell shell;
    QVERIFY2(c.call(), c.name);
    QVERIFY2(shell.launches().size() == 1, c.name);
    const Launch& l = shell.launches().front();
    QVERIFY2(l.file == c.file, qPrintable(QString(c.name) + ": " + l.file));
    QVERIFY2(l.params == c.params, qPrintable(QString(c.name) + ": " + l.params));
    QVERIFY2(l.hidden && !l.waited, c.name);
  }
}

void TestXCommonCommands::controlRepairRunsRegsvr32InTurn() {
  f_->writeFile(f_->appDir() + "/control/NetONEX.dll", "library");
  RecordingShell shell;
  QVERIFY(XCommon::RepairControlDll("NetONEX.dll"));
  const QString target = "C:\\windows\\syswow64\\NetONEX.dll";
  const QString regsvr32 = "C:\\windows\\system32\\regsvr32.exe";
  QCOMPARE(shell.launches().size(), 2);
  QCOMPARE(shell.launches()[0].file, regsvr32);
  QCOMPARE(shell.launches()[0].params, target + "|/u|/s");
  QCOMPARE(shell.launches()[1].file, regsvr32);
  QCOMPARE(shell.launches()[1].params, target + "|/s");
  QVERIFY(shell.launches()[1].waited);
  // A registration that fails is a failed repair.
  shell.clear();
  shell.runExitCode = 3;
  QVERIFY(!XCommon::RepairControlDll("NetONEX.dll"));
}

void TestXCommonCommands::firefoxImportsEachCertificateForTlsOnly() {
  f_->writeFile(f_->appDir() + "/ssl/sslutil/certutil.exe", "x");
  QVERIFY(EnvFixture::shipFromSuite("ssl/sslcerts/cfca.cer"));
  QCOMPARE(QProcess::execute(VELMORA_SOURCE_DIR "/scripts/make-agent-cert", {f_->appDir()}), 0);
  writeProfile({"cert9.db"});
  const QString profile = firefoxFolder() + "Profiles/abcd.default";
  const QString certs = app() + "ssl/sslcerts/";
  for (bool xp : {false, true}) {
    setXp(xp);
    RecordingShell shell;
    // The recorder lists no certificate: each is imported, waited for, with trust for TLS
    // servers alone; since nothing confirms the imports afterwards, the profile is not in order.
    QCOMPARE(XCommon::CheckFireFoxSSLCerts(), CHECK_NEED_REPAIR);
    QStringList imports;
    for (const Launch& l : shell.launches()) {
      QVERIFY(l.waited);
      QCOMPARE(l.file, app() + "ssl/sslutil/certutil.exe");
      if (l.params.startsWith("-A|")) imports << l.params;
    }
    const QString db = "|-d|sql:" + profile;
    const QString root = xp ? "ssl_tarnwickroot_xp" : "ssl_tarnwickroot";
    const QString ca = xp ? "ssl_tarnwickca_xp" : "ssl_tarnwickca";
    QStringList want{"-A|-n|CFCA_CA|-t|C,,|-i|" + certs + "cfca.cer" + db,
                     "-A|-n|" + ca + "|-t|C,,|-i|" + certs + "cacert.pem" + db,
                     "-A|-n|" + root + "|-t|C,,|-i|" + certs + "rootcert.pem" + db};
    if (xp) want.swapItemsAt(1, 2);
    QCOMPARE(imports, want);
    shell.clear();
    QCOMPARE(XCommon::RepairFireFoxSSLCerts(), CHECK_FAILED);
  }
}

void TestXCommonCommands::anExceptionGivesFailed() {
  QCOMPARE(xcommon_detail::guardedCheck([]() -> CHECK_RESULT { throw std::runtime_error("x"); }),
           CHECK_FAILED);
  QCOMPARE(xcommon_detail::guardedCheck([] { return CHECK_NEED_REPAIR; }), CHECK_NEED_REPAIR);
}

QTEST_GUILESS_MAIN(TestXCommonCommands)
#include "tst_xcommon_commands.moc"

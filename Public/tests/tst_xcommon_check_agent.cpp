// The signing agent, its HTTPS certificates in the machine's stores and in Firefox: each check on
// a PC where it fails, its repair with the real programs, and the check passing again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>
#include <memory>
#include <random>

#include "platform/machine.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "xcommon.h"
#include "xcommon_env_support.h"

using xcommon_test::EnvFixture;
using xcommon_test::RecordingShell;
using xcommon_test::waitUntil;
namespace reg = platform::reg;

namespace {

// What a finished program left behind. An exit code of -1 stands for one that did not start, did
// not finish in time or crashed.
struct Output {
  int exitCode = -1;
  QString text;
};

Output run(const QString& program, const QStringList& args) {
  QProcess p;
  // Error output is merged in, so a failed assertion that prints the text also shows the tool's
  // complaint.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(program, args);
  Output o;
  // Also false when the program could not be started. After a timeout the QProcess destructor
  // kills what still runs.
  if (!p.waitForFinished(60000)) return o;
  o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  o.text = QString::fromUtf8(p.readAll());
  return o;
}

// Takes the loopback port for a moment and gives it back. A failed socket() leaves fd at -1, on
// which bind fails as well, so that counts as not free.
bool canBind(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A block of 16 free ports: HTTP, its fallback range, HTTPS, its fallback range.
int freePorts() {
  // The process id is mixed in so that test programs started within the same second look at
  // different blocks.
  std::mt19937 rng(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(::time(nullptr)));
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int base = pick(rng);
    bool free = true;
    // Stops at the first port in use. The highest base, 32000, ends its block at 32015, below the
    // range from 32768 up that Linux by default hands to outgoing connections.
    for (int p = base; p < base + 16 && free; ++p) free = canBind(p);
    if (free) return base;
  }
  // No free block in 200 tries; callers have to test for it.
  return -1;
}

QString app() { return EnvFixture::appDir(); }

// The SHA-1 thumbprint as the registry spells it in its certificate key names: openssl prints a
// label, "=" and pairs such as "AB:CD:EF", of which "ABCDEF" is returned.
QString thumbprintOf(const QString& pem) {
  QString t =
      run("openssl", {"x509", "-in", pem, "-noout", "-fingerprint", "-sha1"}).text.trimmed();
  return t.mid(t.indexOf('=') + 1).remove(':');
}

// Reads all the facts and writes them back with one changed, so the machine's other facts survive.
void setXp(bool xp) {
  platform::machine::Facts f = platform::machine::facts();
  f.isXP = xp;
  platform::machine::writeFacts(f);
}

QString certutil() { return app() + "/ssl/sslutil/certutil.exe"; }

// Has the emulated-pc helper set up Firefox and takes the path it prints as the profile folder;
// empty when the helper fails.
QString firefoxProfile() {
  const Output o = run(VELMORA_STANDINS_DIR "/emulated-pc", {"firefox"});
  return o.exitCode == 0 ? o.text.trimmed() : QString();
}

// The certutil listing of the profile: a line for each certificate, with its nickname and trust
// flags. The "sql:" prefix selects the cert9.db format.
QString nicknames(const QString& profile) {
  return run(certutil(), {"-L", "-d", "sql:" + profile}).text;
}

bool makeCertificates() {
  return run(VELMORA_SOURCE_DIR "/scripts/make-agent-cert", {app()}).exitCode == 0;
}

// Matches by the path of the executable, as a prefix at position 0, so agents started from another
// machine root on the same computer keep running.
void stopAgentsOfThisPc() {
  const std::string root = platform::machine::root();
  for (const platform::process::Entry& e : platform::process::list())
    if (e.exePath.rfind(root, 0) == 0) platform::process::terminate(e.pid);
}

}  // namespace

// Each test works on its own emulated PC from EnvFixture, with certutil and the CFCA certificate
// shipped in init(). The agent's own certificates are not there at first: a test that needs them
// calls makeCertificates() or runs the installer.
class TestXCommonCheckAgent : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void agentInstalledThenItsCertificatesTrustedByWindowsAndFirefox();
  void agentsInstallerStartedSilently();
  void rootCertificatesChecksAndRepairs();
  void firefoxOfWindowsXp();
  void firefoxJudgedByTheCertificates_data();
  void firefoxJudgedByTheCertificates();
  void firefoxWithoutAProfileOrDatabase();
  void firefoxWithTheOldDatabaseFormat();
  void firefoxProfilePath_data();
  void firefoxProfilePath();

 private:
  std::unique_ptr<EnvFixture> f_;
};

void TestXCommonCheckAgent::init() {
  f_ = std::make_unique<EnvFixture>();
  f_->installSystemTools();
  QVERIFY(EnvFixture::shipFromSuite("ssl/sslutil/certutil.exe"));
  QVERIFY(EnvFixture::shipFromSuite("ssl/sslcerts/cfca.cer"));
}

void TestXCommonCheckAgent::cleanup() {
  // Agents are stopped while the machine root still names this PC, because the root is how they
  // are recognised.
  stopAgentsOfThisPc();
  f_.reset();
}

void TestXCommonCheckAgent::agentInstalledThenItsCertificatesTrustedByWindowsAndFirefox() {
  QVERIFY(EnvFixture::shipFromSuite("Tarnwick.exe"));
  QVERIFY(EnvFixture::shipFromSuite("localServer/TarnwickInstall.exe"));
  // The block of 16 is split in half. With a base of 20000, HTTP gets 20000 with its fallback from
  // 20001, and HTTPS gets 20008 with its fallback from 20009.
  const int base = freePorts();
  QVERIFY(base > 0);
  const int ssl = base + 8;
  f_->writeFile(
      app() + "/config/cfg.ini",
      QString("[HTTP]\r\nHTTPPORT=%1\r\nHTTPPORTSTART=%2\r\nSSLPORT=%3\r\nSSLPORTSTART=%4\r\n"
              "[SYSTEM]\r\nISAUTOSTART=1\r\n[VERSION]\r\nVER=1.0.18.1\r\n")
          .arg(base)
          .arg(base + 1)
          .arg(ssl)
          .arg(ssl + 1)
          .toUtf8());

  // The agent: not running, its installer run, then running and answering over HTTPS for the
  // chain of this installation. Agents of other emulated PCs on this computer (other tests,
  // other builds) are not this PC's.
  const CHECK_RESULT before = XCommon::CheckLocalNewServerEx();
  const CHECK_RESULT repair = XCommon::RepairLocalNewServerEx();
  QCOMPARE(before, CHECK_NEED_REPAIR);
  QCOMPARE(repair, CHECK_REPAIRED);
  // Polled, so that an agent that is still starting has time to answer.
  QVERIFY(waitUntil([] { return XCommon::CheckLocalNewServerEx() == CHECK_NORMAL; }));
  const QString rootPem = app() + "/ssl/sslcerts/rootcert.pem";
  const QString caPem = app() + "/ssl/sslcerts/cacert.pem";
  Output answer;
  QVERIFY(waitUntil([&] {
    answer =
        run("curl", {"-s", "--max-time", "10", "--cacert", rootPem, "-X", "POST", "-d",
                     "{\"action\":\"version\"}", QString("https://127.0.0.1:%1/netonex").arg(ssl)});
    // With the installation's root as the sole CA file, curl ends with 0 only if the agent's chain
    // verifies. It also ends with 0 on an HTTP error, so the body is looked at separately.
    return answer.exitCode == 0;
  }));
  QVERIFY2(answer.text.contains("\"version\""), qPrintable(answer.text));
  QVERIFY2(answer.text.contains("1.0.18.1"), qPrintable(answer.text));
  // A repair with nothing to do answers normal, not repaired; the same is expected of the stores
  // and of Firefox below.
  QCOMPARE(XCommon::RepairLocalNewServerEx(), CHECK_NORMAL);

  // The machine's stores: the installation's root and CA are not there yet; the repair imports
  // the installation's script with regedit.exe.
  QCOMPARE(XCommon::CheckHttpsRootCert(), CHECK_NEED_REPAIR);
  QCOMPARE(XCommon::RepairHttpsRootCert(), CHECK_REPAIRED);
  QCOMPARE(XCommon::CheckHttpsRootCert(), CHECK_NORMAL);
  // The stores are read directly as well, so the result does not rest on the check alone: the root
  // belongs under ROOT, the intermediate under CA.
  QVERIFY(reg::keyExists(
      reg::Root::LocalMachine,
      ("SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\" + thumbprintOf(rootPem))
          .toStdString()));
  QVERIFY(reg::keyExists(
      reg::Root::LocalMachine,
      ("SOFTWARE\\Microsoft\\SystemCertificates\\CA\\Certificates\\" + thumbprintOf(caPem))
          .toStdString()));
  QCOMPARE(XCommon::RepairHttpsRootCert(), CHECK_NORMAL);

  // Firefox: the user's profile lacks the three certificates; the check imports them, as the
  // user may, and finds the agent accepted afterwards.
  const QString profile = firefoxProfile();
  QVERIFY(!profile.isEmpty());
  // The program's own search through the Firefox files must arrive at the same folder that the
  // helper reported.
  QCOMPARE(XCommon::GetFireFoxProfilePath(), profile);
  QVERIFY(!XCommon::CheckFireFoxSSLCert(profile, "ssl_tarnwickroot", rootPem));
  // This check is not read-only: the certificate missing one line above is there one line below,
  // and the repair after it finds nothing to do.
  QCOMPARE(XCommon::CheckFireFoxSSLCerts(), CHECK_NORMAL);
  QVERIFY(XCommon::CheckFireFoxSSLCert(profile, "ssl_tarnwickroot", rootPem));
  QCOMPARE(XCommon::RepairFireFoxSSLCerts(), CHECK_NORMAL);
  const QString listing = nicknames(profile);
  // "C,," trusts a CA for TLS servers and for neither mail nor code signing. The pattern covers
  // the whole line, so a longer nickname such as one ending in "_xp" does not match.
  for (const char* nick : {"CFCA_CA", "ssl_tarnwickroot", "ssl_tarnwickca"})
    QVERIFY2(listing.contains(QRegularExpression(QString("^%1 +C,, *$").arg(nick),
                                                 QRegularExpression::MultilineOption)),
             qPrintable(listing));
  QVERIFY(!listing.contains("_xp"));
  // Firefox now accepts the agent's leaf as a server certificate.
  const QString leaf =
      EnvFixture::onPc("C:\\Program Files (x86)\\Tarnwick\\config\\velmorasslcert.pem");
  // The leaf is added with empty trust flags, so the verification below can succeed only through
  // the CA certificates already in the profile.
  QCOMPARE(
      run(certutil(), {"-A", "-n", "agent_leaf", "-t", ",,", "-i", leaf, "-d", "sql:" + profile})
          .exitCode,
      0);
  // "-u V" asks for validity as a TLS server certificate.
  const Output verified =
      run(certutil(), {"-V", "-u", "V", "-n", "agent_leaf", "-d", "sql:" + profile});
  QVERIFY2(verified.exitCode == 0 && verified.text.contains("certificate is valid"),
           qPrintable(verified.text));
}

void TestXCommonCheckAgent::agentsInstallerStartedSilently() {
  RecordingShell shell;
  struct Answers {
    CHECK_RESULT check = CHECK_FAILED, repair = CHECK_FAILED;
  };
  auto checkAndRepair = [] {
    Answers a;
    a.check = XCommon::CheckLocalNewServerEx();
    a.repair = XCommon::RepairLocalNewServerEx();
    return a;
  };
  Answers a = checkAndRepair();
  QCOMPARE(a.check, CHECK_NEED_REPAIR);
  // Without the installer file the repair fails and must not launch anything.
  QCOMPARE(a.repair, CHECK_FAILED);
  QVERIFY(shell.launches().isEmpty());

  f_->writeFile(app() + "/localServer/TarnwickInstall.exe", "x");
  shell.clear();
  a = checkAndRepair();
  // The file cannot run, so "repaired" here says that the launch was accepted, not that an agent
  // answers.
  QCOMPARE(a.repair, CHECK_REPAIRED);
  QCOMPARE(shell.launches().size(), 1);
  // The file and its parameters are compared to the letter: backslashes after the program folder,
  // and the space in front of "/S".
  QCOMPARE(shell.launches()[0].file, app() + "\\localServer\\TarnwickInstall.exe");
  QCOMPARE(shell.launches()[0].params, QString(" /S"));
  QVERIFY(shell.launches()[0].hidden);
}

void TestXCommonCheckAgent::rootCertificatesChecksAndRepairs() {
  // Without settings the thumbprints are those the suite always looked for.
  QCOMPARE(XCommon::CheckHttpsRootCert(), CHECK_NEED_REPAIR);
  // The keys are created without values; their names, the thumbprints, are what the check goes by.
  reg::Key k;
  reg::createKey(reg::Root::LocalMachine,
                 "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\"
                 "F22EF0750287540564CCB3687373BCD5BA3A1FFD",
                 &k);
  reg::createKey(reg::Root::LocalMachine,
                 "SOFTWARE\\Microsoft\\SystemCertificates\\CA\\Certificates\\"
                 "EE88B429CF32C3054DB9884FCAF33EB5167E876F",
                 &k);
  QCOMPARE(XCommon::CheckHttpsRootCert(), CHECK_NORMAL);

  // An installation's certificates: only the root key present is not enough.
  QVERIFY(makeCertificates());
  // From here the installation has certificates of its own, so the two keys made above no longer
  // satisfy the check.
  const QString rootThumb = thumbprintOf(app() + "/ssl/sslcerts/rootcert.pem");
  reg::createKey(
      reg::Root::LocalMachine,
      ("SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\" + rootThumb).toStdString(),
      &k);
  QCOMPARE(XCommon::CheckHttpsRootCert(), CHECK_NEED_REPAIR);

  // Mended: an import that does not bring the certificates is a failed repair.
  const QString script = app() + "/config/rootCert/httpsroot.reg";
  // Kept so that the same script can be put back after the failed import.
  const QByteArray good = EnvFixture::readFile(script);
  // A well-formed script that brings something else. The import itself can go through, so the
  // repair has to look at the stores again before it reports success.
  f_->writeFile(script,
                "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\X]\r\n");
  QCOMPARE(XCommon::RepairHttpsRootCert(), CHECK_FAILED);
  QCOMPARE(XCommon::CheckHttpsRootCert(), CHECK_NEED_REPAIR);
  f_->writeFile(script, good);
  QCOMPARE(XCommon::RepairHttpsRootCert(), CHECK_REPAIRED);
  QCOMPARE(XCommon::CheckHttpsRootCert(), CHECK_NORMAL);

  // The SM2 root of the certificate authority, as the setup imports it.
  QVERIFY(EnvFixture::shipFromSuite("config/rootCert/quolt_sm2.reg"));
  QVERIFY(XCommon::ImportSm2RootReg());
  // Three keys are then under ROOT: the fixed thumbprint created at the start, the installation's
  // root and the SM2 root. The count is polled because the import may still be running when the
  // call returns.
  QVERIFY(waitUntil([] {
    reg::Key key;
    return reg::openKey(reg::Root::LocalMachine,
                        "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates",
                        reg::Access::Read, &key) == 0 &&
           XCommon::GetSubKeyCount(key) == 3;
  }));
  // Without regedit.exe nothing can be imported.
  QVERIFY(QFile::remove(EnvFixture::onPc("C:\\windows\\system32\\regedit.exe")));
  // The call must report the missing program itself, so there is nothing to wait for.
  QVERIFY(!XCommon::ImportHttpsRootReg());
}

// On Windows XP the installation's root and CA are expected under nicknames ending in "_xp", while
// CFCA_CA keeps its name.
void TestXCommonCheckAgent::firefoxOfWindowsXp() {
  // Set before the first check or repair, since the nicknames depend on it.
  setXp(true);
  QVERIFY(makeCertificates());
  const QString profile = firefoxProfile();
  // The repair is called first here, on a profile without the certificates, so it is the one that
  // imports them and says repaired.
  QCOMPARE(XCommon::RepairFireFoxSSLCerts(), CHECK_REPAIRED);
  QCOMPARE(XCommon::CheckFireFoxSSLCerts(), CHECK_NORMAL);
  QCOMPARE(XCommon::RepairFireFoxSSLCerts(), CHECK_NORMAL);
  const QString listing = nicknames(profile);
  for (const char* nick : {"CFCA_CA", "ssl_tarnwickroot_xp", "ssl_tarnwickca_xp"})
    QVERIFY2(listing.contains(nick), qPrintable(listing));

  // A certificate lost from the database is put back alone.
  QCOMPARE(run(certutil(), {"-D", "-n", "ssl_tarnwickca_xp", "-d", "sql:" + profile}).exitCode, 0);
  // One of the three entries is missing, which is enough for the repair to act and report it.
  QCOMPARE(XCommon::RepairFireFoxSSLCerts(), CHECK_REPAIRED);
  QVERIFY(nicknames(profile).contains("ssl_tarnwickca_xp"));
}

void TestXCommonCheckAgent::firefoxJudgedByTheCertificates_data() {
  QTest::addColumn<QString>("damage");
  // Results are carried as int because the type of a data column must be known to Qt's meta-type
  // system.
  QTest::addColumn<int>("check");   // CheckFireFoxSSLCerts afterwards
  QTest::addColumn<int>("repair");  // RepairFireFoxSSLCerts after that

  // Mended: each of these left the entries' nicknames in place, so a check by name said normal
  // while Firefox refused the agent.
  QTest::newRow("a reinstall made new agent certificates")
      << "new chain" << int(CHECK_NORMAL) << int(CHECK_NORMAL);
  // The certificate stays in place under its nickname; only its trust flags are emptied.
  QTest::newRow("the user took the root's trust away")
      << "untrusted" << int(CHECK_NORMAL) << int(CHECK_NORMAL);
  // The trust flags are right and the content is wrong, the reverse of the row before.
  QTest::newRow("another certificate under the root's nickname")
      << "other" << int(CHECK_NORMAL) << int(CHECK_NORMAL);
  // What the profile cannot be given: the agent's certificate belongs to no chain it has.
  QTest::newRow("the agent presents a certificate of another root")
      << "foreign leaf" << int(CHECK_NEED_REPAIR) << int(CHECK_FAILED);
}

void TestXCommonCheckAgent::firefoxJudgedByTheCertificates() {
  QFETCH(QString, damage);
  QFETCH(int, check);
  QFETCH(int, repair);
  QVERIFY(makeCertificates());
  const QString profile = firefoxProfile();
  const QString rootPem = app() + "/ssl/sslcerts/rootcert.pem";
  const QString db = "sql:" + profile;
  // Every kind of damage starts from a profile that was in order.
  QCOMPARE(XCommon::RepairFireFoxSSLCerts(), CHECK_REPAIRED);
  const QByteArray oldRoot = EnvFixture::readFile(rootPem);

  if (damage == "new chain") {
    // "--force" makes a new chain over the existing one; the comparison after it proves that the
    // root really changed, without which the row would test nothing.
    QCOMPARE(run(VELMORA_SOURCE_DIR "/scripts/make-agent-cert", {app(), "--force"}).exitCode, 0);
    QVERIFY(EnvFixture::readFile(rootPem) != oldRoot);
  } else if (damage == "untrusted") {
    // "-M" changes the flags of an existing entry and leaves the certificate itself alone.
    QCOMPARE(run(certutil(), {"-M", "-n", "ssl_tarnwickroot", "-t", ",,", "-d", db}).exitCode, 0);
  } else if (damage == "other") {
    // A self-signed certificate unrelated to the installation, valid for two days.
    const QString stranger = f_->scratch("stranger.pem");
    QCOMPARE(run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                             f_->scratch("stranger.key"), "-out", stranger, "-subj", "/CN=Stranger",
                             "-days", "2"})
                 .exitCode,
             0);
    // The real root is deleted first, so that the stranger is the one certificate under the
    // nickname.
    QCOMPARE(run(certutil(), {"-D", "-n", "ssl_tarnwickroot", "-d", db}).exitCode, 0);
    QCOMPARE(
        run(certutil(), {"-A", "-n", "ssl_tarnwickroot", "-t", "C,,", "-i", stranger, "-d", db})
            .exitCode,
        0);
  } else if (damage == "foreign leaf") {
    // A second installation with a chain of its own. Only its leaf is taken over, so this
    // installation's root and CA stay as the profile knows them.
    const QString other = f_->scratch("other-suite");
    QVERIFY(QDir().mkpath(other));
    QCOMPARE(run(VELMORA_SOURCE_DIR "/scripts/make-agent-cert", {other}).exitCode, 0);
    // QFile::copy does not overwrite, so the old leaf has to go before the foreign one takes its
    // place.
    QVERIFY(QFile::remove(app() + "/config/velmorasslcert.pem"));
    QVERIFY(
        QFile::copy(other + "/config/velmorasslcert.pem", app() + "/config/velmorasslcert.pem"));
  }
  // The damage must be visible before the check mends it. With a foreign leaf the root's entry is
  // untouched, so that row is exempt.
  QVERIFY(!XCommon::CheckFireFoxSSLCert(profile, "ssl_tarnwickroot", rootPem) ||
          damage == "foreign leaf");
  // The order matters: the check imports what it can, so where it answers normal the repair after
  // it has nothing left to do. Only the foreign leaf leaves both without success.
  QCOMPARE(int(XCommon::CheckFireFoxSSLCerts()), check);
  QCOMPARE(int(XCommon::RepairFireFoxSSLCerts()), repair);
  // With the foreign leaf the profile cannot be made to accept the agent, so the rest does not
  // apply.
  if (check != CHECK_NORMAL) return;
  // The entry is the current root, alone under its name, trusted for TLS servers only.
  QVERIFY(XCommon::CheckFireFoxSSLCert(profile, "ssl_tarnwickroot", rootPem));
  // With "-a" certutil prints the certificates under the nickname as PEM, so a second "BEGIN
  // CERTIFICATE" would be an old root left beside the new one.
  const Output pem = run(certutil(), {"-L", "-n", "ssl_tarnwickroot", "-a", "-d", db});
  QCOMPARE(pem.text.count("BEGIN CERTIFICATE"), 1);
  QVERIFY2(nicknames(profile).contains(QRegularExpression("^ssl_tarnwickroot +C,, *$",
                                                          QRegularExpression::MultilineOption)),
           qPrintable(nicknames(profile)));
  // NSS itself accepts the agent's certificate with what the profile now holds.
  QCOMPARE(run(certutil(), {"-A", "-n", "agent_leaf", "-t", ",,", "-i",
                            app() + "/config/velmorasslcert.pem", "-d", db})
               .exitCode,
           0);
  const Output verified = run(certutil(), {"-V", "-u", "V", "-n", "agent_leaf", "-d", db});
  QVERIFY2(verified.exitCode == 0 && verified.text.contains("certificate is valid"),
           qPrintable(verified.text));
}

// Goes step by step from no Firefox, through a profile without a database, to a database without
// the tool to read it. The first two count as normal because there is nothing to mend; the last is
// a failure.
void TestXCommonCheckAgent::firefoxWithoutAProfileOrDatabase() {
  RecordingShell shell;
  // No Firefox at all.
  QCOMPARE(XCommon::GetFireFoxProfilePath(), QString());
  QCOMPARE(XCommon::CheckFireFoxSSLCerts(), CHECK_NORMAL);
  QCOMPARE(XCommon::RepairFireFoxSSLCerts(), CHECK_NORMAL);
  // A profile that Firefox has not opened yet has no database to hold certificates.
  const QString firefox = EnvFixture::roaming() + "/Mozilla/Firefox/";
  f_->writeFile(firefox + "profiles.ini", "[Profile0]\r\nPath=Profiles/new.default\r\n");
  // The folder is there but holds neither cert9.db nor cert8.db.
  QDir().mkpath(firefox + "Profiles/new.default");
  QCOMPARE(XCommon::CheckFireFoxSSLCerts(), CHECK_NORMAL);
  QCOMPARE(XCommon::RepairFireFoxSSLCerts(), CHECK_NORMAL);
  // None of the calls so far may have started a program.
  QVERIFY(shell.launches().isEmpty());
  // With a database but without the suite's certutil nothing can be checked.
  f_->writeFile(firefox + "Profiles/new.default/cert9.db", "");
  QVERIFY(QFile::remove(certutil()));
  // Failed and not "needs repair": without certutil the state of the profile is unknown.
  QCOMPARE(XCommon::CheckFireFoxSSLCerts(), CHECK_FAILED);
  QCOMPARE(XCommon::RepairFireFoxSSLCerts(), CHECK_FAILED);
  QVERIFY(shell.launches().isEmpty());
}

void TestXCommonCheckAgent::firefoxWithTheOldDatabaseFormat() {
  QVERIFY(makeCertificates());
  const QString firefox = EnvFixture::roaming() + "/Mozilla/Firefox/";
  f_->writeFile(firefox + "profiles.ini", "[Profile0]\r\nPath=Profiles/old.default\r\n");
  // cert8.db is the name of NSS's older database format; the content here is plain text that no
  // version could open.
  f_->writeFile(firefox + "Profiles/old.default/cert8.db", "old database");
  // This system's NSS cannot read it: the certificates count as missing and the repair fails
  // rather than claim it imported them.
  QCOMPARE(XCommon::CheckFireFoxSSLCerts(), CHECK_NEED_REPAIR);
  QCOMPARE(XCommon::RepairFireFoxSSLCerts(), CHECK_FAILED);
  // The failed repair must leave the user's file as it was.
  QCOMPARE(EnvFixture::readFile(firefox + "Profiles/old.default/cert8.db"),
           QByteArray("old database"));
}

void TestXCommonCheckAgent::firefoxProfilePath_data() {
  QTest::addColumn<QString>("ini");       // null: no profiles.ini
  QTest::addColumn<QString>("expected");  // relative to the Firefox folder, or "=" and a PC path

  // A null text means that the file is not written at all, unlike an empty text, which would write
  // an empty file.
  QTest::newRow("no Firefox") << QString() << QString();
  QTest::newRow("first profile") << "[Profile0]\r\nName=default\r\nIsRelative=1\r\n"
                                    "Path=Profiles/abcd.default\r\n"
                                 << "Profiles/abcd.default";
  // "Default=1" wins over the order of the sections.
  QTest::newRow("the default profile")
      << "[Profile0]\r\nPath=Profiles/a\r\n[Profile1]\r\nPath=Profiles/b\r\nDefault=1\r\n"
      << "Profiles/b";
  // Two candidates call themselves default: the Install section names r.default-release, Profile1
  // carries "Default=1". The Install section decides, although its profile is listed last.
  QTest::newRow("the installation's default before the default profile")
      << "[Install308046B0AF4A39CB]\r\nDefault=Profiles/r.default-release\r\nLocked=1\r\n"
         "[Profile1]\r\nName=default\r\nIsRelative=1\r\nPath=Profiles/d.default\r\nDefault=1\r\n"
         "[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=Profiles/r.default-release\r\n"
      << "Profiles/r.default-release";
  // An absolute path is a path on the emulated PC, so the expected value has to be mapped to the
  // real folder, which "=" asks for.
  QTest::newRow("an absolute profile folder")
      << "[Profile0]\r\nIsRelative=0\r\nPath=C:\\Users\\me\\Firefox Profiles\\work\r\n"
      << "=C:\\Users\\me\\Firefox Profiles\\work";
  // The expected text is empty but not null, so the wanted path is the Firefox folder with its
  // trailing slash.
  QTest::newRow("no Path: the Firefox folder itself") << "[General]\r\nVersion=2\r\n"
                                                      << "";
}

void TestXCommonCheckAgent::firefoxProfilePath() {
  QFETCH(QString, ini);
  QFETCH(QString, expected);
  const QString firefox = EnvFixture::roaming() + "/Mozilla/Firefox/";
  // isNull() and not isEmpty(), to keep the case without a file apart from one with an empty file.
  if (!ini.isNull()) f_->writeFile(firefox + "profiles.ini", ini.toUtf8());
  QString want;
  if (ini.isNull())
    want = QString();
  else if (expected.startsWith('='))
    want = EnvFixture::onPc(expected.mid(1));
  else
    want = firefox + expected;
  QCOMPARE(XCommon::GetFireFoxProfilePath(), want);
}

QTEST_GUILESS_MAIN(TestXCommonCheckAgent)
#include "tst_xcommon_check_agent.moc"

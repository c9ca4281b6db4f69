// The certificate module as the assistant uses it: Calvessa.dll of the suite loaded by the module
// host, the driver list beside the program, the vendors' SKF libraries and CSP entries as the
// emulated PC's driver setups leave them, and soft tokens of both vendors.
#include <dlfcn.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

#include "loadclass.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "token_machine.h"
#include "tokenstore/token_store.h"

using certtest::TokenMachine;
namespace reg = platform::reg;

namespace {

const char kProviders[] = "SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\Defaults\\Provider\\";
const QString kRsaCsp = "Velmora RSA Token CSP v1.0";
const QString kSm2Csp = "Velmora SM2 Token CSP v1.0";
const QString kRsaPath = "C:\\windows\\SysWOW64\\vrsaskf.dll";
const QString kSm2Path = "C:\\windows\\SysWOW64\\vsm2skf.dll";
const char kPin[] = "111111";

QString appDir() { return QString::fromStdString(platform::paths::programDir()); }
QString driverList() { return appDir() + "/config/driverCfg.xml"; }

// The CSP's entry with exactly these values (a null value: not there).
void setCsp(const QString& csp, const QString& imagePath, const QString& fallback) {
  const std::string key = kProviders + csp.toStdString();
  reg::deleteTree(reg::Root::LocalMachine, key);
  reg::Key k;
  QCOMPARE(reg::createKey(reg::Root::LocalMachine, key, &k), 0L);
  if (!imagePath.isNull())
    QCOMPARE(reg::setValue(k, "SKFImage Path", reg::Value::sz(imagePath.toStdString())), 0L);
  if (!fallback.isNull())
    QCOMPARE(reg::setValue(k, "SKFImagePath", reg::Value::sz(fallback.toStdString())), 0L);
}

// One record as the module must give it.
struct Expected {
  QString serial, part, csp, path;
  int kind;
};

}  // namespace

class TestCalvessa : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void init();

  void listsEveryCertificateOfBothVendors();
  void anUnpluggedTokenLeavesTheList();
  void whichValueNamesTheLibrary_data();
  void whichValueNamesTheLibrary();
  void aLibraryNamedTwiceIsWalkedOnce();
  void driverListAndCspProblems();
  void operationsWithoutATokenLibrary();

  void pinChangeAndTheOldPin();
  void pinChangeFailures_data();
  void pinChangeFailures();
  void pinChangeOnTheSecondTokenOfTheList();
  void aLockedTokenAndTheFirstTokensChange();
  void pinsReachNoLog();
  void aPinChangeDuringAWalkWaitsForIt();
  void aPinChangeBehindAHungLibraryAnswersBusy();

 private:
  QVector<t_cert_info> list(Calvessa* module = nullptr);
  void compare(const QVector<t_cert_info>& got, const QVector<Expected>& expected);
  QString change(const QString& library, const QString& serial, const QString& oldPin,
                 const QString& newPin, bool* ok);

  std::unique_ptr<TokenMachine> m_;
  LoadClass host_;
  Calvessa* module_ = nullptr;
};

void TestCalvessa::initTestCase() {
  m_ = std::make_unique<TokenMachine>();
  // As the vendors' driver setups leave the PC: libraries in the system folder, CSP entries.
  const QString tool = QStringLiteral(VELMORA_STANDINS_DIR "/emulated-pc");
  certtest::shell(certtest::quoted(tool) + " init " +
                  certtest::quoted(QString::fromStdString(m_->machine().root())) + " >/dev/null");
  QVERIFY(QFile::exists(QString::fromStdString(platform::paths::toNative(kRsaPath.toStdString()))));
  // Two RSA tokens of the RSA vendor, one SM2 token of the SM2 vendor, one not plugged in.
  m_->addToken("R1", true, false);
  m_->addToken("R2", true, false);
  m_->addToken("S1", false, true);
  m_->addToken("GONE", true, false);
  QVERIFY(tokenstore::unplug("GONE", nullptr));
  QVERIFY(host_.LoadCertModule(QStringLiteral(VELMORA_SUITE_DIR "/Calvessa.dll")));
  module_ = host_.m_certModule;
}

void TestCalvessa::cleanupTestCase() { QFile::remove(driverList()); }

void TestCalvessa::init() {
  qunsetenv("VELMORA_SKF_FAIL");
  qunsetenv("VELMORA_SKF_DELAY");
  m_->startJournal();
  QDir().mkpath(appDir() + "/config");
  QFile::remove(driverList());
  QVERIFY(QFile::copy(QStringLiteral(VELMORA_SOURCE_DIR "/package/config/driverCfg.xml"),
                      driverList()));
  setCsp(kRsaCsp, kRsaPath, QString());
  setCsp(kSm2Csp, kSm2Path, QString());
}

QVector<t_cert_info> TestCalvessa::list(Calvessa* module) {
  QVector<t_cert_info> out;
  int err = 99;
  const bool ok = (module ? module : module_)->GetCertList(out, err);
  if (!ok || err != 0) qWarning() << "GetCertList" << ok << err;
  return out;
}

void TestCalvessa::compare(const QVector<t_cert_info>& got, const QVector<Expected>& expected) {
  QCOMPARE(got.size(), expected.size());
  for (int i = 0; i < got.size(); ++i) {
    const t_cert_info& c = got[i];
    const Expected& e = expected[i];
    const QString pem = m_->containerDir(e.serial, "CONTAINER1") + "/" + e.part + ".pem";
    QCOMPARE(c.devSerial, e.serial);
    QCOMPARE(c.certBase64, TokenMachine::base64Of(pem));
    QCOMPARE(c.cspName, e.csp);
    QCOMPARE(c.skfPath, e.path);
    QCOMPARE(c.kind, e.kind);
    QCOMPARE(c.subjectCN, "HOLDER " + e.serial);
    QCOMPARE(c.issuerCN, e.kind >= 2 ? QString("Velmora Test CA SM2") : QString("Velmora Test CA"));
    QString serial = QString::fromLatin1(certtest::shell("openssl x509 -noout -serial -in " +
                                                         certtest::quoted(pem) + " | cut -d= -f2"))
                         .toLower();
    // openssl prints the number; the certificate holds a leading 00 before a high first bit.
    if (!serial.isEmpty() && serial[0] >= '8') serial.prepend("00");
    QCOMPARE(c.serialHex, serial);
    QVERIFY(c.notBefore.isValid() && c.notAfter > c.notBefore);
    QVERIFY(c.keyName.isEmpty() && c.reserved.isEmpty());
  }
}

QString TestCalvessa::change(const QString& library, const QString& serial, const QString& oldPin,
                             const QString& newPin, bool* ok) {
  QString text = "untouched";
  *ok = module_->ChangePinEx(library, serial, oldPin, newPin, text);
  return text;
}

void TestCalvessa::listsEveryCertificateOfBothVendors() {
  const QVector<t_cert_info> got = list();
  compare(got, {{"R1", "sign", kRsaCsp, kRsaPath, 0},
                {"R1", "enc", kRsaCsp, kRsaPath, 1},
                {"R2", "sign", kRsaCsp, kRsaPath, 0},
                {"R2", "enc", kRsaCsp, kRsaPath, 1},
                {"S1", "sign", kSm2Csp, kSm2Path, 2},
                {"S1", "enc", kSm2Csp, kSm2Path, 3}});
  // The cached list is a copy of the same.
  QVector<t_cert_info> cached = {t_cert_info()};
  QVERIFY(module_->SetCertList(cached));
  QCOMPARE(cached.size(), got.size());
  for (int i = 0; i < got.size(); ++i) QCOMPARE(cached[i].certBase64, got[i].certBase64);
  // Nothing of a library stays open or loaded.
  const QStringList journal = m_->journal();
  QCOMPARE(journal.filter(" unload handles=0").size(), 2);
  QCOMPARE(journal.filter(" unload ").size(), 2);
}

void TestCalvessa::anUnpluggedTokenLeavesTheList() {
  const QString tool = QStringLiteral(VELMORA_STANDINS_DIR "/emulated-pc");
  QCOMPARE(list().size(), 6);
  certtest::shell(certtest::quoted(tool) + " token unplug R2 >/dev/null");
  const QVector<t_cert_info> without = list();
  certtest::shell(certtest::quoted(tool) + " token plug R2 >/dev/null");
  compare(without, {{"R1", "sign", kRsaCsp, kRsaPath, 0},
                    {"R1", "enc", kRsaCsp, kRsaPath, 1},
                    {"S1", "sign", kSm2Csp, kSm2Path, 2},
                    {"S1", "enc", kSm2Csp, kSm2Path, 3}});
  QCOMPARE(list().size(), 6);
}

void TestCalvessa::whichValueNamesTheLibrary_data() {
  QTest::addColumn<QString>("imagePath");  // null: no such value
  QTest::addColumn<QString>("fallback");
  QTest::addColumn<QString>("listedPath");  // empty: the RSA tokens are not listed
  const QString missing = "C:\\windows\\SysWOW64\\nosuchskf.dll";
  QTest::newRow("the first name wins") << kRsaPath << missing << kRsaPath;
  QTest::newRow("the first name wins, also when it names nothing") << missing << kRsaPath << "";
  QTest::newRow("only the second name") << QString() << kRsaPath << kRsaPath;
  QTest::newRow("an empty first name") << "" << kRsaPath << kRsaPath;
  QTest::newRow("no name") << QString() << QString() << "";
  QTest::newRow("%ProgramFiles%") << "%ProgramFiles%\\Velmora RSA Token\\vrsaskf.dll" << QString()
                                  << "C:\\Program Files\\Velmora RSA Token\\vrsaskf.dll";
  QTest::newRow("%SystemRoot%, in other letter case")
      << "%systemroot%\\SysWOW64\\vrsaskf.dll" << QString() << "C:\\windows\\SysWOW64\\vrsaskf.dll";
}

void TestCalvessa::whichValueNamesTheLibrary() {
  QFETCH(QString, imagePath);
  QFETCH(QString, fallback);
  QFETCH(QString, listedPath);
  // A vendor that installs its library below Program Files.
  const QString programFiles = QString::fromStdString(
      platform::paths::toNative("C:\\Program Files\\Velmora RSA Token\\vrsaskf.dll"));
  QDir().mkpath(QFileInfo(programFiles).absolutePath());
  QFile::remove(programFiles);
  QVERIFY(QFile::copy(QString::fromStdString(platform::paths::toNative(kRsaPath.toStdString())),
                      programFiles));
  setCsp(kRsaCsp, imagePath, fallback);
  QVector<Expected> expected;
  if (!listedPath.isEmpty())
    expected = {{"R1", "sign", kRsaCsp, listedPath, 0},
                {"R1", "enc", kRsaCsp, listedPath, 1},
                {"R2", "sign", kRsaCsp, listedPath, 0},
                {"R2", "enc", kRsaCsp, listedPath, 1}};
  expected += {{"S1", "sign", kSm2Csp, kSm2Path, 2}, {"S1", "enc", kSm2Csp, kSm2Path, 3}};
  compare(list(), expected);
}

void TestCalvessa::aLibraryNamedTwiceIsWalkedOnce() {
  // The RSA driver listed twice, and a third CSP whose entry names the same library in other
  // letters and separators.
  QFile file(driverList());
  QVERIFY(file.open(QIODevice::ReadOnly));
  QString xml = QString::fromUtf8(file.readAll());
  file.close();
  const int start = xml.indexOf("<driver>"), end = xml.indexOf("</driver>") + 9;
  const QString rsaDriver = xml.mid(start, end - start);
  QString third = rsaDriver;
  third.replace(kRsaCsp, "Another CSP of the same library");
  xml.insert(end, rsaDriver + third);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(xml.toUtf8());
  file.close();
  setCsp("Another CSP of the same library", "c:/WINDOWS/syswow64/VRSASKF.DLL", QString());

  compare(list(), {{"R1", "sign", kRsaCsp, kRsaPath, 0},
                   {"R1", "enc", kRsaCsp, kRsaPath, 1},
                   {"R2", "sign", kRsaCsp, kRsaPath, 0},
                   {"R2", "enc", kRsaCsp, kRsaPath, 1},
                   {"S1", "sign", kSm2Csp, kSm2Path, 2},
                   {"S1", "enc", kSm2Csp, kSm2Path, 3}});
  QCOMPARE(m_->journal().filter("SKF_EnumDev(").size(), 2);
}

void TestCalvessa::driverListAndCspProblems() {
  // A module that never read a driver list walks nothing, and says so with success.
  LoadClass fresh;
  QVERIFY(fresh.LoadCertModule(QStringLiteral(VELMORA_SUITE_DIR "/Calvessa.dll")));
  QFile::remove(driverList());
  QVERIFY(list(fresh.m_certModule).isEmpty());
  QVERIFY(m_->journal().isEmpty());

  // The driver list goes after a list was read: the libraries found then are walked.
  QVERIFY(QFile::copy(QStringLiteral(VELMORA_SOURCE_DIR "/package/config/driverCfg.xml"),
                      driverList()));
  QCOMPARE(list(fresh.m_certModule).size(), 6);
  QFile::remove(driverList());
  QCOMPARE(list(fresh.m_certModule).size(), 6);

  // CSPs that are not registered, and a driver list without drivers.
  QVERIFY(QFile::copy(QStringLiteral(VELMORA_SOURCE_DIR "/package/config/driverCfg.xml"),
                      driverList()));
  reg::deleteTree(reg::Root::LocalMachine, kProviders + kRsaCsp.toStdString());
  reg::deleteTree(reg::Root::LocalMachine, kProviders + kSm2Csp.toStdString());
  QVERIFY(list(fresh.m_certModule).isEmpty());
  setCsp(kRsaCsp, kRsaPath, QString());
  QFile f(driverList());
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<drivers/>\n");
  f.close();
  int err = 99;
  QVector<t_cert_info> out = {t_cert_info()};
  QVERIFY(fresh.m_certModule->GetCertList(out, err));
  QCOMPARE(err, 0);
  QVERIFY(out.isEmpty());
}

void TestCalvessa::operationsWithoutATokenLibrary() {
  QVector<t_cert_info> out = {t_cert_info()};
  int err = 42;
  // The personal store of CryptoAPI has no counterpart here: it holds nothing.
  QVERIFY(module_->GetRSAListInStore(out, err));
  QVERIFY(out.isEmpty());
  QCOMPARE(err, 42);
  out = {t_cert_info()};
  QVERIFY(module_->GetRSAListByCSP(out));
  QVERIFY(out.isEmpty());
}

void TestCalvessa::pinChangeAndTheOldPin() {
  bool ok = false;
  QCOMPARE(change(kRsaPath, "R1", kPin, "new#PIN-77", &ok), QString("untouched"));
  QVERIFY(ok);
  // The old PIN is refused now, counting down from the token's three tries.
  QCOMPARE(change(kRsaPath, "R1", kPin, "other#PIN-88", &ok), "密码错误，剩余重试次数：2");
  QVERIFY(!ok);
  int left = 0;
  QCOMPARE(tokenstore::verifyPin("R1", tokenstore::PinKind::User, "new#PIN-77", &left),
           tokenstore::PinResult::Ok);
  QCOMPARE(change(kRsaPath, "R1", "new#PIN-77", kPin, &ok), QString("untouched"));
  QVERIFY(ok);
  // The other token of the vendor kept its PIN.
  QCOMPARE(tokenstore::verifyPin("R2", tokenstore::PinKind::User, kPin, &left),
           tokenstore::PinResult::Ok);
  const QStringList journal = m_->journal();
  QVERIFY(!journal.isEmpty());
  QCOMPARE(journal.last(), QString("vrsaskf.dll unload handles=0"));
}

void TestCalvessa::pinChangeFailures_data() {
  QTest::addColumn<QString>("library");
  QTest::addColumn<QString>("serial");
  QTest::addColumn<QString>("newPin");
  QTest::addColumn<QString>("rule");
  QTest::addColumn<QString>("text");
  const QString rsa = kRsaPath;
  QTest::newRow("library cannot be loaded") << "C:\\windows\\SysWOW64\\nosuchskf.dll"
                                            << "R1"
                                            << "222222"
                                            << ""
                                            << "加载驱动失败，请重新安装驱动！";
  QTest::newRow("not a library") << QString(SKF_TEST_SOURCE_FILE) << "R1"
                                 << "222222"
                                 << ""
                                 << "加载驱动失败，请重新安装驱动！";
  QTest::newRow("token not plugged in") << rsa << "GONE"
                                        << "222222"
                                        << ""
                                        << "没有找到对应的USB key";
  QTest::newRow("token of the other vendor") << kSm2Path << "R1"
                                             << "222222"
                                             << ""
                                             << "没有找到对应的USB key";
  QTest::newRow("serial in other letter case") << rsa << "r1"
                                               << "222222"
                                               << ""
                                               << "没有找到对应的USB key";
  QTest::newRow("no token of the vendor") << rsa << "R1"
                                          << "222222"
                                          << "NOTOKENS"
                                          << "没有找到对应的USB key";
  QTest::newRow("device list") << rsa << "R1"
                               << "222222"
                               << "SKF_EnumDev=0x0A000001"
                               << "枚举UKEY失败：a000001";
  QTest::newRow("connect") << rsa << "R1"
                           << "222222"
                           << "SKF_ConnectDev@R1=0x0A000023"
                           << "连接UKEY失败：a000023";
  QTest::newRow("device information") << rsa << "R1"
                                      << "222222"
                                      << "SKF_GetDevInfo@R1=0x0A000001"
                                      << "读取UKEY信息失败：a000001";
  QTest::newRow("device information missing") << certtest::noDevInfoLibrary() << "R1"
                                              << "222222"
                                              << ""
                                              << "读取UKEY信息失败：ee0002";
  QTest::newRow("applications") << rsa << "R1"
                                << "222222"
                                << "SKF_EnumApplication@R1=0x0A000002"
                                << "枚举应用失败：a000002";
  QTest::newRow("open application") << rsa << "R1"
                                    << "222222"
                                    << "SKF_OpenApplication@R1=0x0A00002E"
                                    << "打开应用失败：a00002e";
  // Refusals without a count of tries: the code as a signed decimal number.
  QTest::newRow("new PIN too short") << rsa << "R1"
                                     << "12"
                                     << ""
                                     << "密码修改失败，错误码：" + QString::number(0x0A000027);
  QTest::newRow("refused with a code above 2^31") << rsa << "R1"
                                                  << "222222"
                                                  << "SKF_ChangePIN=0x80000001"
                                                  << "密码修改失败，错误码：-2147483647";
}

void TestCalvessa::pinChangeFailures() {
  QFETCH(QString, library);
  QFETCH(QString, serial);
  QFETCH(QString, newPin);
  QFETCH(QString, rule);
  QFETCH(QString, text);
  const bool noTokens = rule == "NOTOKENS";
  if (noTokens)
    for (const char* s : {"R1", "R2"}) QVERIFY(tokenstore::unplug(s, nullptr));
  else if (!rule.isEmpty())
    qputenv("VELMORA_SKF_FAIL", QByteArray(rule.toLatin1().constData()));
  bool ok = true;
  const QString got = change(library, serial, kPin, newPin, &ok);
  if (noTokens)
    for (const char* s : {"R1", "R2"}) QVERIFY(tokenstore::plug(s, nullptr));
  QCOMPARE(got, text);
  QVERIFY(!ok);
  // Nothing was changed and no try spent; the library closed what it opened.
  int left = 0;
  QCOMPARE(tokenstore::verifyPin("R1", tokenstore::PinKind::User, kPin, &left),
           tokenstore::PinResult::Ok);
  for (const QString& line : m_->journal().filter(" unload "))
    QVERIFY2(line.endsWith("handles=0"), qPrintable(line));
}

void TestCalvessa::pinChangeOnTheSecondTokenOfTheList() {
  bool ok = false;
  QCOMPARE(change(kRsaPath, "R2", kPin, "second#PIN", &ok), QString("untouched"));
  QVERIFY(ok);
  // The first token was connected, read and let go again before the second got the change.
  const QStringList calls =
      m_->journal().filter(QRegularExpression("SKF_(ConnectDev|GetDevInfo|"
                                              "DisConnectDev|ChangePIN)\\("));
  QCOMPARE(calls.size(), 7);
  QVERIFY(calls[0].contains("SKF_ConnectDev(szName=\"VRSA-R1\")"));
  QVERIFY(calls[1].contains("SKF_GetDevInfo(") && calls[1].contains("SerialNumber=\"R1\""));
  QVERIFY(calls[2].contains("SKF_DisConnectDev("));
  QVERIFY(calls[3].contains("SKF_ConnectDev(szName=\"VRSA-R2\")"));
  QVERIFY(calls[5].contains("SKF_ChangePIN(") && calls[5].contains("-> 0x00000000"));
  QVERIFY(calls[6].contains("SKF_DisConnectDev("));
  int left = 0;
  QCOMPARE(tokenstore::verifyPin("R1", tokenstore::PinKind::User, kPin, &left),
           tokenstore::PinResult::Ok);
  QCOMPARE(change(kRsaPath, "R2", "second#PIN", kPin, &ok), QString("untouched"));
  QVERIFY(ok);
}

void TestCalvessa::aLockedTokenAndTheFirstTokensChange() {
  m_->addToken("LOCK", true, false);
  bool ok = true;
  QCOMPARE(change(kRsaPath, "LOCK", "wrong#1", "222222", &ok), "密码错误，剩余重试次数：2");
  QCOMPARE(change(kRsaPath, "LOCK", "wrong#2", "222222", &ok), "密码错误，剩余重试次数：1");
  QCOMPARE(change(kRsaPath, "LOCK", "wrong#3", "222222", &ok),
           "UKEY已经被锁，请登录官网联系我们！");
  // The right PIN meets the lock too.
  QCOMPARE(change(kRsaPath, "LOCK", kPin, "222222", &ok), "UKEY已经被锁，请登录官网联系我们！");
  QVERIFY(!ok);
  QVERIFY(tokenstore::removeToken("LOCK", nullptr));

  // ChangePin takes the first token the library lists, without reading any device information.
  m_->startJournal();
  QString text = "untouched";
  QVERIFY(module_->ChangePin(kRsaPath, kPin, "first#PIN", text));
  QCOMPARE(text, QString("untouched"));
  int left = 0;
  QCOMPARE(tokenstore::verifyPin("R1", tokenstore::PinKind::User, "first#PIN", &left),
           tokenstore::PinResult::Ok);
  QVERIFY(m_->journal().filter("SKF_GetDevInfo(").isEmpty());
  QVERIFY(!module_->ChangePin(kRsaPath, kPin, "first#PIN", text));
  QCOMPARE(text, "密码错误，剩余重试次数：2");
  QVERIFY(module_->ChangePin(kRsaPath, "first#PIN", kPin, text));
  QVERIFY(!module_->ChangePin("C:\\windows\\SysWOW64\\nosuchskf.dll", kPin, "x", text));
  QCOMPARE(text, "加载驱动失败，请重新安装驱动！");
  // With no token at all the first name is empty, and the library refuses to connect it.
  QVERIFY(tokenstore::unplug("S1", nullptr));
  QVERIFY(!module_->ChangePin(kSm2Path, kPin, "222222", text));
  QVERIFY(tokenstore::plug("S1", nullptr));
  QCOMPARE(text, "连接UKEY失败：a000006");
}

void TestCalvessa::pinsReachNoLog() {
  static QStringList* messages = nullptr;
  QStringList seen;
  messages = &seen;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (messages) messages->append(text);
      });
  bool ok = false;
  change(kRsaPath, "R1", kPin, "secret#PIN-19", &ok);
  const bool changed = ok;
  change(kRsaPath, "R1", "secret#PIN-19", kPin, &ok);
  change(kRsaPath, "R1", "wrong#PIN-27", kPin, &ok);
  list();
  qInstallMessageHandler(previous);
  messages = nullptr;
  QVERIFY(changed);
  QVERIFY(!seen.isEmpty());  // the walk does log
  const QString all = seen.join('\n') + m_->journal().join('\n');
  for (const char* pin : {kPin, "secret#PIN-19", "wrong#PIN-27"}) QVERIFY2(!all.contains(pin), pin);
}

// The assistant's certificate thread walks with a module object of its own while the PIN dialog
// changes a PIN with the main window's object: the change waits for the library's walk.
void TestCalvessa::aPinChangeDuringAWalkWaitsForIt() {
  LoadClass threadHost;
  QVERIFY(threadHost.LoadCertModule(QStringLiteral(VELMORA_SUITE_DIR "/Calvessa.dll")));
  Calvessa* walker = threadHost.m_certModule;
  QVERIFY(walker);
  // Every export takes a while, so the change meets the walk under way.
  qputenv("VELMORA_SKF_DELAY", QByteArray("SKF_ExportCertificate=100"));
  QVector<t_cert_info> walked;
  std::atomic<bool> walkDone{false};
  bool walkOk = false;
  int walkErr = 99;
  std::thread walk([&] {
    walkOk = walker->GetCertList(walked, walkErr);
    walkDone = true;
  });
  QTRY_VERIFY_WITH_TIMEOUT(!m_->journal().filter("vrsaskf.dll SKF_ConnectDev(").isEmpty(), 20000);
  const int linesBefore = m_->journal().size();
  bool ok = false;
  const QString text = change(kRsaPath, "R1", kPin, "during#walk", &ok);
  walk.join();
  qunsetenv("VELMORA_SKF_DELAY");

  QVERIFY(walkDone);
  QVERIFY(walkOk);
  QCOMPARE(walkErr, 0);
  compare(walked, {{"R1", "sign", kRsaCsp, kRsaPath, 0},
                   {"R1", "enc", kRsaCsp, kRsaPath, 1},
                   {"R2", "sign", kRsaCsp, kRsaPath, 0},
                   {"R2", "enc", kRsaCsp, kRsaPath, 1},
                   {"S1", "sign", kSm2Csp, kSm2Path, 2},
                   {"S1", "enc", kSm2Csp, kSm2Path, 3}});
  QCOMPARE(text, QString("untouched"));
  QVERIFY(ok);
  // No binding began while another was held: every span from a device list to its library's
  // unloading is whole. The change was asked for while the walk still held the RSA library.
  const QStringList journal = m_->journal();
  bool inside = false;
  int walkRsaEnd = -1;  // the first span is the walk's over the RSA library
  for (int i = 0; i < journal.size(); ++i) {
    if (journal[i].contains(" SKF_EnumDev(")) {
      QVERIFY2(!inside, qPrintable(journal[i]));
      inside = true;
    } else if (journal[i].contains(" unload handles=")) {
      QVERIFY(inside);
      inside = false;
      if (walkRsaEnd < 0) walkRsaEnd = i;
    }
  }
  QVERIFY2(walkRsaEnd >= linesBefore, "the change did not meet the walk under way");
  QCOMPARE(journal.filter("SKF_ChangePIN(").size(), 1);
  QVERIFY(journal.indexOf(QRegularExpression(".*SKF_ChangePIN\\(.*")) > walkRsaEnd);
  QVERIFY(journal.filter("-> 0x00EE0002").isEmpty());

  QCOMPARE(change(kRsaPath, "R1", "during#walk", kPin, &ok), QString("untouched"));
  QVERIFY(ok);
}

// A vendor's library that hangs in the walk's call keeps the binding: the PIN dialog's change
// gives up after the binding's wait and says that the token is busy, and spends no try.
void TestCalvessa::aPinChangeBehindAHungLibraryAnswersBusy() {
  setCsp(kSm2Csp, QString(), QString());  // the RSA vendor's library alone is walked
  LoadClass threadHost;
  QVERIFY(threadHost.LoadCertModule(QStringLiteral(VELMORA_SUITE_DIR "/Calvessa.dll")));
  Calvessa* walker = threadHost.m_certModule;
  QVERIFY(walker);
  static std::atomic<bool> bound{false};
  bound = false;
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.contains("SKF Load Ok")) bound = true;
      });
  // Far longer than the binding's wait, so that the change meets the call under way.
  qputenv("VELMORA_SKF_DELAY", QByteArray("SKF_EnumDev=15000"));
  QVector<t_cert_info> walked;
  bool walkOk = false;
  int walkErr = 99;
  std::thread walk([&] { walkOk = walker->GetCertList(walked, walkErr); });
  QTRY_VERIFY_WITH_TIMEOUT(bound.load(), 20000);
  QElapsedTimer waited;
  waited.start();
  bool ok = true;
  const QString text = change(kRsaPath, "R1", kPin, "behind#hung", &ok);
  const qint64 ms = waited.elapsed();
  walk.join();
  qunsetenv("VELMORA_SKF_DELAY");
  qInstallMessageHandler(previous);

  QVERIFY(!ok);
  QCOMPARE(text, QString("UKEY正忙，请稍后再试。"));
  QVERIFY2(ms >= 10000 && ms < 15000, qPrintable(QString::number(ms)));
  QVERIFY(walkOk);
  QCOMPARE(walked.size(), 4);
  QVERIFY(m_->journal().filter("SKF_ChangePIN(").isEmpty());
  int left = 0;
  QCOMPARE(tokenstore::verifyPin("R1", tokenstore::PinKind::User, kPin, &left),
           tokenstore::PinResult::Ok);
}

QTEST_GUILESS_MAIN(TestCalvessa)
#include "tst_calvessa.moc"

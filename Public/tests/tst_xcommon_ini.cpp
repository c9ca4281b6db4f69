// Application folders and INI files of the common library.
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <memory>

#include "platform/knownfolders.h"
#include "xcommon.h"
#include "xcommon_test_support.h"

using xcommon_test::Fixture;
using xcommon_test::toGb2312;

class TestXCommonIni : public QObject {
  Q_OBJECT

 private slots:
  void init() { f_ = std::make_unique<Fixture>(); }
  void cleanup() { f_.reset(); }

  void appDirIsProgramFolderWithOneBackslash();
  void appDataFolderIsBelowRoamingFolder();

  void readIniValue_data();
  void readIniValue();
  void writeIniValue_data();
  void writeIniValue();
  void chineseValueIsStoredAsGb2312();

  void readServerInfoFromShippedFile();
  void readClientCfgMapsEveryKey();
  void readersOfMissingFilesGiveEmptyFields();
  void writeLastCheckTimeKeepsOtherKeys();
  void writeAppDataClientCfg();
  void userClientSwitches();
  void readLocalVersion();

  void settingsOfLaterPartsAreShipped();
  void settingsOfLaterParts_data();
  void settingsOfLaterParts();

 private:
  QString configPath(const QString& name) const { return Fixture::appDir() + "/config/" + name; }
  // Puts a shipped file where the installed suite has it, beside the program.
  void installShipped(const QString& name) const {
    const QByteArray bytes =
        Fixture::readFile(QStringLiteral(VELMORA_SOURCE_DIR "/package/config/") + name);
    QVERIFY(!bytes.isEmpty());
    Fixture::writeFile(configPath(name), bytes);
  }
  std::unique_ptr<Fixture> f_;
};

void TestXCommonIni::appDirIsProgramFolderWithOneBackslash() {
  const QString dir = XCommon::GetAppDirPath();
  QCOMPARE(dir, QCoreApplication::applicationDirPath() + "\\");
  QVERIFY(!dir.endsWith("\\\\"));
}

void TestXCommonIni::appDataFolderIsBelowRoamingFolder() {
  const QString roaming = QString::fromStdString(
      platform::knownfolders::path(platform::knownfolders::Folder::RoamingAppData));
  QVERIFY(roaming.startsWith(QString::fromStdString(f_->machine().root())));
  QCOMPARE(XCommon::GetAppDataPath(), roaming + "/xcommon_ini_test");
}

void TestXCommonIni::readIniValue_data() {
  QTest::addColumn<QByteArray>("content");  // null: no file
  QTest::addColumn<QString>("section");
  QTest::addColumn<QString>("key");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("value");

  const QByteArray file = "[SERVER]\nADDRESS=http://127.0.0.1\n[API]\nGETMSG=/msg\n";
  QTest::newRow("present") << file << "SERVER"
                           << "ADDRESS" << true << "http://127.0.0.1";
  QTest::newRow("missing file") << QByteArray() << "SERVER"
                                << "ADDRESS" << true << "";
  QTest::newRow("missing section") << file << "CLIENT"
                                   << "ADDRESS" << true << "";
  QTest::newRow("missing key") << file << "API"
                               << "GETVERSIONINFO" << true << "";
  QTest::newRow("empty key") << file << "SERVER"
                             << "" << false << "untouched";
  QTest::newRow("empty section reads the general section")
      << QByteArray("K=top\n[S]\nK=inner\n") << ""
      << "K" << true << "top";
  QTest::newRow("GB2312 bytes") << QByteArray("[S]\nNAME=") + toGb2312("证书助手") + "\n"
                                << "S"
                                << "NAME" << true << "证书助手";
  // An unquoted comma makes a list inside the settings object; the caller wants the text.
  QTest::newRow("comma in value") << QByteArray("[S]\nK=a,b\n") << "S"
                                  << "K" << true << "a,b";
}

void TestXCommonIni::readIniValue() {
  QFETCH(QByteArray, content);
  QFETCH(QString, section);
  QFETCH(QString, key);
  QFETCH(bool, ok);
  QFETCH(QString, value);

  const QString path = f_->scratch("read.ini");
  if (!content.isNull()) Fixture::writeFile(path, content);
  QString got = "untouched";
  QCOMPARE(XCommon::ReadIniValue(path, section, key, got), ok);
  QCOMPARE(got, value);
}

void TestXCommonIni::writeIniValue_data() {
  QTest::addColumn<QByteArray>("before");  // null: no file
  QTest::addColumn<bool>("readOnly");
  QTest::addColumn<QString>("key");
  QTest::addColumn<bool>("ok");
  QTest::addColumn<QString>("stored");  // what a read of S/K gives afterwards
  QTest::addColumn<QString>("other");   // what a read of S/OTHER gives afterwards

  const QByteArray existing = "[S]\nOTHER=kept\nK=old\n";
  QTest::newRow("new file") << QByteArray() << false << "K" << true << "new"
                            << "";
  QTest::newRow("existing file keeps other keys") << existing << false << "K" << true << "new"
                                                  << "kept";
  QTest::newRow("read-only file") << existing << true << "K" << false << "old"
                                  << "kept";
  QTest::newRow("empty key") << existing << false << "" << false << "old"
                             << "kept";
}

void TestXCommonIni::writeIniValue() {
  QFETCH(QByteArray, before);
  QFETCH(bool, readOnly);
  QFETCH(QString, key);
  QFETCH(bool, ok);
  QFETCH(QString, stored);
  QFETCH(QString, other);

  const QString path = f_->scratch("write.ini");
  if (!before.isNull()) Fixture::writeFile(path, before);
  if (readOnly) QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);

  QCOMPARE(XCommon::WriteIniValue(path, "S", key, "new"), ok);
  if (readOnly) QCOMPARE(Fixture::readFile(path), before);

  QString got;
  QVERIFY(XCommon::ReadIniValue(path, "S", "K", got));
  QCOMPARE(got, stored);
  QVERIFY(XCommon::ReadIniValue(path, "S", "OTHER", got));
  QCOMPARE(got, other);
  if (readOnly) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
}

void TestXCommonIni::chineseValueIsStoredAsGb2312() {
  // Written with the program folder's mixed separators, as callers build their paths.
  const QString path = XCommon::GetAppDirPath() + "config\\clientCfg.ini";
  const QString value = "北京证书认证中心";
  QVERIFY(XCommon::WriteIniValue(path, "CLIENT_SECTION", "COMPANY", value));

  const QByteArray bytes = Fixture::readFile(configPath("clientCfg.ini"));
  QVERIFY2(bytes.contains("COMPANY=" + toGb2312(value)), bytes.constData());
  QVERIFY(!bytes.contains(value.toUtf8()));

  QString back;
  QVERIFY(XCommon::ReadIniValue(path, "CLIENT_SECTION", "COMPANY", back));
  QCOMPARE(back, value);
}

void TestXCommonIni::readServerInfoFromShippedFile() {
  installShipped("serverInfo.ini");
  t_server_info info;
  QVERIFY(XCommon::ReadServerInfo(info));
  QCOMPARE(info.address, QString("https://127.0.0.1"));
  QVERIFY(!info.port.isEmpty());
  for (const QString& path : {info.getMsgList, info.getMsg, info.getDelayUrl, info.getVersionInfo,
                              info.downloadVersion, info.reportUrl})
    QVERIFY2(path.startsWith("/"), qPrintable(path));
  // Each key lands in its own field.
  const QStringList paths = {info.getMsgList,     info.getMsg,          info.getDelayUrl,
                             info.getVersionInfo, info.downloadVersion, info.reportUrl};
  QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), paths.size());
}

void TestXCommonIni::readClientCfgMapsEveryKey() {
  // Without APP_NAME: that field stays empty and the read still succeeds.
  QByteArray ini = "[CLIENT_SECTION]\n";
  const QStringList keys = {"LOG_LEVEL", "AUTOSTART",  "UKEYSTART", "SPARKNAME",     "SPARKURL",
                            "COMPANY",   "COMPANYURL", "SOFTNAME",  "LASTCHECKTIME", "PROJECT_ID"};
  for (const QString& k : keys) ini += k.toLatin1() + "=v_" + k.toLatin1() + "\n";
  Fixture::writeFile(configPath("clientCfg.ini"), ini);

  t_client_cfg cfg;
  QVERIFY(XCommon::ReadClientCfg(cfg));
  QCOMPARE(cfg.logLevel, QString("v_LOG_LEVEL"));
  QCOMPARE(cfg.autoStart, QString("v_AUTOSTART"));
  QCOMPARE(cfg.ukeyStart, QString("v_UKEYSTART"));
  QCOMPARE(cfg.sparkName, QString("v_SPARKNAME"));
  QCOMPARE(cfg.sparkUrl, QString("v_SPARKURL"));
  QCOMPARE(cfg.company, QString("v_COMPANY"));
  QCOMPARE(cfg.companyUrl, QString("v_COMPANYURL"));
  QCOMPARE(cfg.softName, QString("v_SOFTNAME"));
  QCOMPARE(cfg.lastCheckTime, QString("v_LASTCHECKTIME"));
  QCOMPARE(cfg.projectId, QString("v_PROJECT_ID"));
  QCOMPARE(cfg.appName, QString());
}

void TestXCommonIni::readersOfMissingFilesGiveEmptyFields() {
  t_server_info info;
  info.address = "stale";
  QVERIFY(XCommon::ReadServerInfo(info));
  QCOMPARE(info.address, QString());
  QCOMPARE(info.reportUrl, QString());

  t_client_cfg cfg;
  QVERIFY(XCommon::ReadClientCfg(cfg));
  QCOMPARE(cfg.appName, QString());

  QString version = "stale";
  XCommon::ReadLocalVersion(version);
  QCOMPARE(version, QString());
}

void TestXCommonIni::writeLastCheckTimeKeepsOtherKeys() {
  installShipped("clientCfg.ini");
  t_client_cfg before;
  QVERIFY(XCommon::ReadClientCfg(before));
  // The shipped file is GB2312, as deployers write it.
  QCOMPARE(before.appName, QString("证书助手"));

  QVERIFY(XCommon::WriteLastCheckTime("2024-05-06 07:08:09"));
  t_client_cfg after;
  QVERIFY(XCommon::ReadClientCfg(after));
  QCOMPARE(after.lastCheckTime, QString("2024-05-06 07:08:09"));
  QCOMPARE(after.appName, before.appName);
  QCOMPARE(after.softName, before.softName);
  QCOMPARE(after.projectId, before.projectId);
}

void TestXCommonIni::writeAppDataClientCfg() {
  const QString folder = XCommon::GetAppDataPath() + "config";
  const QString file = folder + "/clientCfg.ini";

  // No per-user copy: nothing is written and nothing is created.
  QVERIFY(XCommon::WriteAppDataClientCfg("AUTOSTART", "1"));
  QVERIFY(!QFileInfo::exists(folder));

  Fixture::writeFile(file, "[CLIENT_SECTION]\nAUTOSTART=0\nUKEYSTART=1\n");
  QVERIFY(XCommon::WriteAppDataClientCfg("AUTOSTART", "1"));
  QString value;
  QVERIFY(XCommon::ReadIniValue(file, "CLIENT_SECTION", "AUTOSTART", value));
  QCOMPARE(value, QString("1"));
  QVERIFY(XCommon::ReadIniValue(file, "CLIENT_SECTION", "UKEYSTART", value));
  QCOMPARE(value, QString("1"));
  // The program folder's copy is not the one written.
  QVERIFY(!QFileInfo::exists(configPath("clientCfg.ini")));
}

void TestXCommonIni::userClientSwitches() {
  const QString appData = XCommon::GetAppDataPath();
  const QString user = appData.left(appData.lastIndexOf('/')) + "/Velmoraconfig/clientCfg.ini";
  Fixture::writeFile(configPath("clientCfg.ini"),
                     "[CLIENT_SECTION]\nAUTOSTART=1\nUKEYSTART=1\nAPP_NAME=x\n");
  QFile::setPermissions(configPath("clientCfg.ini"), QFileDevice::ReadOwner);

  // Without a per-user copy the program folder's value is what is stored.
  QString value;
  QVERIFY(XCommon::ReadUserClientSwitch("UKEYSTART", value));
  QCOMPARE(value, QString("1"));

  // Writing makes the per-user copy from the shipped file, even a read-only one, and leaves the
  // shipped file as it was.
  QVERIFY(XCommon::WriteUserClientSwitch("UKEYSTART", "0"));
  QVERIFY(QFileInfo::exists(user));
  QVERIFY(XCommon::ReadUserClientSwitch("UKEYSTART", value));
  QCOMPARE(value, QString("0"));
  QVERIFY(XCommon::ReadUserClientSwitch("AUTOSTART", value));
  QCOMPARE(value, QString("1"));
  QVERIFY(XCommon::ReadIniValue(user, "CLIENT_SECTION", "APP_NAME", value));
  QCOMPARE(value, QString("x"));
  QVERIFY(XCommon::ReadIniValue(configPath("clientCfg.ini"), "CLIENT_SECTION", "UKEYSTART", value));
  QCOMPARE(value, QString("1"));
  QFile::setPermissions(configPath("clientCfg.ini"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestXCommonIni::readLocalVersion() {
  installShipped("version.ini");
  QString version;
  XCommon::ReadLocalVersion(version);
  QVERIFY(QRegularExpression("^\\d+(\\.\\d+)+$").match(version).hasMatch());
}

void TestXCommonIni::settingsOfLaterPartsAreShipped() {
  installShipped("serverInfo.ini");
  installShipped("clientCfg.ini");
  // The value the update server of the deployment expects, and not only the reader's default.
  QString shipped;
  QVERIFY(XCommon::ReadIniValue(configPath("serverInfo.ini"), "SERVER", "AUTHORIZATION", shipped));
  QCOMPARE(shipped, QString("807192"));
  QCOMPARE(XCommon::GetUpdateAuthorization(), QString("807192"));

  // The site: a whole address whose host the bottom bar shows and below which the notice page
  // adds its own path.
  const QString site = XCommon::GetHomeUrl();
  const QUrl url(site, QUrl::StrictMode);
  QVERIFY2(url.isValid() && (url.scheme() == "http" || url.scheme() == "https"), qPrintable(site));
  QVERIFY2(!url.host().isEmpty(), qPrintable(site));
  const QUrl notices(site + "/a/zuixindongxiang/", QUrl::StrictMode);
  QCOMPARE(notices.path(), QString("/a/zuixindongxiang/"));
}

void TestXCommonIni::settingsOfLaterParts_data() {
  QTest::addColumn<QByteArray>("serverInfo");
  QTest::addColumn<QByteArray>("clientCfg");
  QTest::addColumn<QString>("authorization");
  QTest::addColumn<QString>("homeUrl");
  QTest::newRow("no files") << QByteArray() << QByteArray() << "807192"
                            << "http://www.velmora.cn";
  QTest::newRow("keys missing") << QByteArray("[SERVER]\r\nPORT=1\r\n")
                                << QByteArray("[CLIENT_SECTION]\r\nAPP_NAME=x\r\n") << "807192"
                                << "http://www.velmora.cn";
  QTest::newRow("empty values") << QByteArray("[SERVER]\r\nAUTHORIZATION=\r\n")
                                << QByteArray("[CLIENT_SECTION]\r\nHOMEURL=\r\n") << "807192"
                                << "http://www.velmora.cn";
  QTest::newRow("own values") << QByteArray("[SERVER]\r\nAUTHORIZATION=123456\r\n")
                              << QByteArray("[CLIENT_SECTION]\r\nHOMEURL=http://ca.example\r\n")
                              << "123456"
                              << "http://ca.example";
  QTest::newRow("trailing slashes and blanks")
      << QByteArray() << QByteArray("[CLIENT_SECTION]\r\nHOMEURL=\" http://ca.example// \"\r\n")
      << "807192"
      << "http://ca.example";
}

void TestXCommonIni::settingsOfLaterParts() {
  QFETCH(QByteArray, serverInfo);
  QFETCH(QByteArray, clientCfg);
  QFETCH(QString, authorization);
  QFETCH(QString, homeUrl);
  if (!serverInfo.isEmpty()) Fixture::writeFile(configPath("serverInfo.ini"), serverInfo);
  if (!clientCfg.isEmpty()) Fixture::writeFile(configPath("clientCfg.ini"), clientCfg);
  QCOMPARE(XCommon::GetUpdateAuthorization(), authorization);
  QCOMPARE(XCommon::GetHomeUrl(), homeUrl);
}

QTEST_GUILESS_MAIN(TestXCommonIni)
#include "tst_xcommon_ini.moc"

// The bottom bar, the tray icon and the web-site entries that open the maker's address.
#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "adjustsize.h"
#include "bottomdlg.h"
#include "homeurl.h"
#include "mainmenu.h"
#include "traysystem.h"
#include "ui_test_support.h"

// Catches the addresses that the widgets hand to the desktop instead of starting a browser.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  UrlCatcher() {
    QDesktopServices::setUrlHandler("http", this, "open");
    QDesktopServices::setUrlHandler("https", this, "open");
  }
  ~UrlCatcher() override {
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("https");
  }
  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened << url; }
};

class TestBottomTray : public QObject {
  Q_OBJECT

 private slots:
  void init() { QDir(ConfigDir()).removeRecursively(); }
  void cleanup() {
    QDir(ConfigDir()).removeRecursively();
    AdjustSize::SetScreenSize(QSize(1920, 1080));
  }

  void versionLabel_data();
  void versionLabel();
  void siteButtonText_data();
  void siteButtonText();
  void bottomLayout_data();
  void bottomLayout();
  void webSiteEntriesOpenTheSameAddress_data();
  void webSiteEntriesOpenTheSameAddress();

  void trayEntriesAndSignals();
  void trayMenuStyle_data();
  void trayMenuStyle();

 private:
  static QString ConfigDir() { return QCoreApplication::applicationDirPath() + "/config"; }
  static void WriteConfig(const QString& name, const QByteArray& content) {
    QDir().mkpath(ConfigDir());
    QFile f(ConfigDir() + "/" + name);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
  }
};

void TestBottomTray::versionLabel_data() {
  QTest::addColumn<QByteArray>("versionIni");  // null: no file
  QTest::addColumn<QString>("text");
  QTest::newRow("installed version")
      << QByteArray("[VERSIONINFO]\r\nVER=1.0.0.1\r\n") << "版本：1.0.0.1";
  QTest::newRow("no file") << QByteArray() << "版本：";
  QTest::newRow("no key") << QByteArray("[VERSIONINFO]\r\nOTHER=2\r\n") << "版本：";
}

void TestBottomTray::versionLabel() {
  QFETCH(QByteArray, versionIni);
  QFETCH(QString, text);
  if (!versionIni.isNull()) WriteConfig("version.ini", versionIni);
  BottomDlg bottom;
  QCOMPARE(bottom.VersionLabel()->text(), text);
  QCOMPARE(bottom.VersionLabel()->objectName(), QString("whiteLabel"));
  QCOMPARE(bottom.NameLabel()->text(), QString("Velmora:"));
  QCOMPARE(bottom.NameLabel()->objectName(), QString("whiteLabel"));
}

void TestBottomTray::siteButtonText_data() {
  QTest::addColumn<QByteArray>("clientCfg");  // null: no file
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("address");
  const QString fallback = QStringLiteral("http://www.velmora.cn");
  QTest::newRow("no setting") << QByteArray() << "www.velmora.cn" << fallback;
  QTest::newRow("empty setting") << QByteArray("[CLIENT_SECTION]\r\nHOMEURL=\r\n")
                                 << "www.velmora.cn" << fallback;
  QTest::newRow("plain address") << QByteArray(
                                        "[CLIENT_SECTION]\r\nHOMEURL=http://ca.example.cn\r\n")
                                 << "ca.example.cn"
                                 << "http://ca.example.cn";
  QTest::newRow("port and path are not shown, nor a trailing slash opened")
      << QByteArray("[CLIENT_SECTION]\r\nHOMEURL=https://www.example.cn:8443/portal/\r\n")
      << "www.example.cn"
      << "https://www.example.cn:8443/portal";
}

void TestBottomTray::siteButtonText() {
  QFETCH(QByteArray, clientCfg);
  QFETCH(QString, text);
  QFETCH(QString, address);
  if (!clientCfg.isNull()) WriteConfig("clientCfg.ini", clientCfg);
  QCOMPARE(homeurl::Address(), address);
  BottomDlg bottom;
  QCOMPARE(bottom.SiteButton()->text(), text);
  QCOMPARE(bottom.SiteButton()->objectName(), QString("homeurlBtn"));
  QCOMPARE(bottom.SiteButton()->cursor().shape(), Qt::PointingHandCursor);
}

void TestBottomTray::bottomLayout_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<int>("height");
  QTest::addColumn<int>("font");
  QTest::newRow("1920x1080") << QSize(1920, 1080) << 30 << 12;
  QTest::newRow("3840x2160") << QSize(3840, 2160) << 60 << 24;
}

void TestBottomTray::bottomLayout() {
  QFETCH(QSize, screen);
  QFETCH(int, height);
  QFETCH(int, font);
  AdjustSize::SetScreenSize(screen);
  BottomDlg bottom;
  bottom.resize(840, height);
  QCOMPARE(bottom.maximumHeight(), height);
  QCOMPARE(bottom.minimumHeight(), height);
  for (QWidget* w : std::initializer_list<QWidget*>{bottom.NameLabel(), bottom.SiteButton(),
                                                    bottom.VersionLabel()})
    QCOMPARE(w->font().pixelSize(), font);
  bottom.layout()->activate();
  // The two outer spacings stay 5 pixels at every scale.
  const int left = bottom.NameLabel()->geometry().left();
  const int right = bottom.width() - 1 - bottom.VersionLabel()->geometry().right();
  const QMargins m = bottom.layout()->contentsMargins();
  QCOMPARE(left - m.left(), 5);
  QCOMPARE(right - m.right(), 5);
}

void TestBottomTray::webSiteEntriesOpenTheSameAddress_data() {
  QTest::addColumn<QByteArray>("clientCfg");
  QTest::addColumn<QUrl>("url");
  QTest::newRow("default") << QByteArray() << QUrl("http://www.velmora.cn");
  QTest::newRow("configured") << QByteArray(
                                     "[CLIENT_SECTION]\r\nHOMEURL=https://ca.example.cn/\r\n")
                              << QUrl("https://ca.example.cn");
}

void TestBottomTray::webSiteEntriesOpenTheSameAddress() {
  QFETCH(QByteArray, clientCfg);
  QFETCH(QUrl, url);
  if (!clientCfg.isNull()) WriteConfig("clientCfg.ini", clientCfg);
  UrlCatcher catcher;

  BottomDlg bottom;
  QTest::mouseClick(bottom.SiteButton(), Qt::LeftButton);
  QCOMPARE(catcher.opened, QList<QUrl>{url});

  MainMenu menu;
  menu.WebSiteAction()->trigger();
  QCOMPARE(catcher.opened, (QList<QUrl>{url, url}));
}

void TestBottomTray::trayEntriesAndSignals() {
  QObject owner;
  auto* tray = new TraySystem(&owner);
  QCOMPARE(tray->toolTip(), QStringLiteral("证书助手"));
  QVERIFY(!tray->icon().isNull());
  QCOMPARE(tray->contextMenu(), tray->Menu());
  QStringList entries;
  for (QAction* a : tray->Menu()->actions()) entries << a->text();
  QCOMPARE(entries, (QStringList{"打开", "退出"}));

  QSignalSpy show(tray, &TraySystem::showWidget);
  QSignalSpy quit(tray, &TraySystem::quitApp);
  tray->OpenAction()->trigger();
  QCOMPARE(show.count(), 1);
  QCOMPARE(quit.count(), 0);
  tray->ExitAction()->trigger();
  QCOMPARE(quit.count(), 1);
  QCOMPARE(show.count(), 1);
  // A middle click on the icon is only reported as such; nothing of the tray's own reacts to it.
  emit tray->activated(QSystemTrayIcon::MiddleClick);
  QCOMPARE(show.count() + quit.count(), 2);

  // The menu goes with the icon.
  QPointer<QMenu> menu = tray->Menu();
  delete tray;
  QVERIFY(menu.isNull());
}

void TestBottomTray::trayMenuStyle_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QString>("style");
  QTest::addColumn<int>("width");
  QTest::newRow("1920") << QSize(1920, 1080) << " QMenu::item{ font-size:15px; height:22px; }"
                        << 120;
  QTest::newRow("2560") << QSize(2560, 1440) << " QMenu::item{ font-size:20px; height:29px; }"
                        << 160;
  QTest::newRow("3840") << QSize(3840, 2160) << " QMenu::item{ font-size:30px; height:44px; }"
                        << 240;
}

void TestBottomTray::trayMenuStyle() {
  QFETCH(QSize, screen);
  QFETCH(QString, style);
  QFETCH(int, width);
  AdjustSize::SetScreenSize(screen);
  TraySystem tray;
  QCOMPARE(tray.Menu()->styleSheet(), style);
  QCOMPARE(tray.Menu()->minimumWidth(), width);
  QCOMPARE(tray.Menu()->maximumWidth(), width);
}

QTEST_MAIN(TestBottomTray)
#include "tst_bottom_tray.moc"

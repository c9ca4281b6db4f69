// The certificate pages as the holder sees them in the main window, at ratio 1 and in big mode,
// as files under build/screenshots/ to look at: the no-token page, two tokens with the RSA one and
// the SM2 one chosen (the PIN button only there), one details panel, and the PIN dialog with a
// message over it.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "adjustsize.h"
#include "certdlg/acertinfodlg.h"
#include "certdlg/bcertallinfo.h"
#include "certdlg/bcertdetailinfo.h"
#include "certdlg/bcertinfodlg.h"
#include "certdlg/bcertkeylist.h"
#include "certdlg/cert_info_list.h"
#include "certdlg/pwchangedlg.h"
#include "certdlg/threadgetcert.h"
#include "mainwindowtwo.h"
#include "platform/testing/temp_machine.h"
#include "suite_folder.h"
#include "ui_test_support.h"
#include "uilook.h"
#include "version_box_closer.h"
#include "xmessagebox.h"

namespace {

t_cert_info Cert(int kind, const QString& csp, const QString& serial, const QString& holder) {
  t_cert_info c;
  c.kind = kind;
  c.cspName = csp;
  c.devSerial = serial;
  c.subjectCN = holder;
  c.issuerCN = kind < 2 ? "Velmora Test CA" : "Velmora Test CA SM2";
  c.serialHex = kind % 2 ? "5f28816fb16fc0abccd8276ef2e69552" : "491410df7e042d125c9d38a9bd75a0f9";
  c.notBefore = QDateTime(QDate(2026, 12, 16), QTime(20, 0));
  c.notAfter = QDateTime(QDate(2029, 12, 16), QTime(20, 0));
  c.skfPath = "C:\\windows\\SysWOW64\\vsm2skf.dll";
  return c;
}

// Pixels that differ from the page's background: something is drawn there.
int DrawnPixels(const QImage& image, const QRect& area) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb background = argb.pixel(area.topLeft());
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += argb.pixel(x, y) != background;
  return n;
}

}  // namespace

class CertScreensTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void screenshots_data();
  void screenshots();
};

void CertScreensTest::initTestCase() {
  uilook::InstallFontFallbacks();
  qApp->setFont(uilook::ApplicationFont());
  qApp->setStyleSheet(uilook::ApplicationStyleSheet());
  QVERIFY(suitefolder::Install());
}

void CertScreensTest::cleanupTestCase() { suitefolder::Remove(); }

void CertScreensTest::screenshots_data() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<QString>("suffix");
  QTest::newRow("ratio 1") << QSize(1920, 1080) << QString();
  QTest::newRow("big mode") << QSize(3840, 2160) << QString("-big");
}

void CertScreensTest::screenshots() {
  QFETCH(QSize, screen);
  QFETCH(QString, suffix);
  platform::testing::TempMachine machine;
  uitest::ScreenScope scope(screen);
  VersionBoxCloser versionBoxes;
  MainWindowTwo w(false);
  QSignalSpy versionResult(&w, &MainWindowTwo::Sig_CheckVersionResult);
  QTRY_VERIFY_WITH_TIMEOUT(versionResult.count() == 1 && !QApplication::activeModalWidget(), 10000);
  w.show();
  QVERIFY(QTest::qWaitForWindowExposed(&w));
  auto save = [&suffix](const QImage& image, const char* name) {
    QVERIFY(image.save(uitest::ScreenshotPath(QString("certpages-%1%2.png").arg(name, suffix))));
  };

  // No token on the test's machine: the page that asks for one, with its picture.
  w.turnPage(1);
  QVERIFY(w.CertThread()->wait(20000));
  QTRY_COMPARE_WITH_TIMEOUT(w.PageStack()->currentWidget(), static_cast<QWidget*>(w.NoTokenPage()),
                            10000);
  const QImage none = uitest::Grab(&w);
  save(none, "no-token");
  const QRect stack(w.PageStack()->mapTo(&w, QPoint(0, 0)), w.PageStack()->size());
  QVERIFY(DrawnPixels(none, stack) > stack.width() * stack.height() / 50);

  // Two tokens, the SM2 one last and so chosen first; a holder's name long enough for two lines.
  {
    QMutexLocker lock(&g_certInfoListMutex);
    g_certInfoList = {
        Cert(0, "Velmora RSA Token CSP v1.0", "CW-RSA", QStringLiteral("北京测试科技有限公司张三")),
        Cert(1, "Velmora RSA Token CSP v1.0", "CW-RSA", QStringLiteral("北京测试科技有限公司张三")),
        Cert(2, "Velmora SM2 Token CSP v1.0", "CW-SM2",
             QStringLiteral("上海某某信息技术股份有限公司证书持有人李四")),
        Cert(3, "Velmora SM2 Token CSP v1.0", "CW-SM2",
             QStringLiteral("上海某某信息技术股份有限公司证书持有人李四")),
    };
  }
  w.ReciveList();
  BCertInfoDlg* page = w.CertPage();
  QCOMPARE(w.PageStack()->currentWidget(), static_cast<QWidget*>(page));
  QComboBox* combo = page->KeyList()->ComboBox();
  QCOMPARE(combo->count(), 2);
  QPushButton* pinButton = page->Overview()->PinButton();
  struct Choice {
    int index;
    const char* name;
    bool pinButton;
  };
  for (const Choice& c : {Choice{1, "sm2-token", true}, Choice{0, "rsa-token", false}}) {
    combo->setCurrentIndex(c.index);
    QCoreApplication::processEvents();
    QCOMPARE(pinButton->isVisible(), c.pinButton);
    save(uitest::Grab(&w), c.name);
  }

  // One details panel on its own.
  BCertDetailInfo* panel = page->Overview()->SignPanel();
  QVERIFY(panel->ShowsCert());
  save(uitest::Grab(panel), "details");

  // The PIN dialog of the SM2 token with the message of a too short old PIN over it.
  combo->setCurrentIndex(1);
  PWChangeDlg* dialog = page->Overview()->PinDialog();
  dialog->ClearInput();
  dialog->show();
  QVERIFY(QTest::qWaitForWindowExposed(dialog));
  dialog->findChild<QLineEdit*>("oldPwdEdit")->setText("123");
  QImage boxImage;
  QString boxText;
  QTimer catcher;
  connect(&catcher, &QTimer::timeout, this, [&] {
    auto* box = qobject_cast<XMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    boxText = box->Text();
    boxImage = uitest::Grab(box);
    box->done(0);
  });
  catcher.start(20);
  dialog->changePwd();
  catcher.stop();
  QCOMPARE(boxText, QStringLiteral("      请输入正确的旧密码！"));
  QImage composed = uitest::Grab(dialog).convertToFormat(QImage::Format_ARGB32);
  {
    QPainter painter(&composed);
    painter.drawImage((composed.width() - boxImage.width()) / 2,
                      (composed.height() - boxImage.height()) / 2, boxImage);
  }
  save(composed, "pin-dialog-message");
  dialog->close();
}

QTEST_MAIN(CertScreensTest)
#include "tst_certscreens.moc"

// The notices: the thread that reads the stored notices after start-up, the pop-up that shows the
// first of them, and the notice page that shows only the maker's pages.
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QToolButton>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

#include "pages/newsdlg.h"
#include "pages/newsnoticedlg.h"
#include "pages/noticeaddress.h"
#include "pages/threadgetmsg.h"
#include "pages_test_support.h"
#include "ui_test_support.h"

namespace {

// A count of 0 still gives a well-formed file with an empty messages element, so a list without
// notices can be told apart from a missing file. NoticeList(2) holds the ids 1 and 2, with
// addresses ending in notice1.html and notice2.html.
QByteArray NoticeList(int count) {
  QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<messages>\n";
  // One arg() call fills every %1 of the block, so the id, title, address and content of a message
  // share the same number.
  for (int i = 1; i <= count; ++i)
    xml += QString(
               "  <message>\n"
               "    <item name=\"id\" value=\"%1\"/>\n"
               "    <item name=\"title\" value=\"公告%1\"/>\n"
               "    <item name=\"url\" value=\"https://www.velmora.cn/a/notice%1.html\"/>\n"
               "    <item name=\"content\" value=\"第%1条公告：证书将于下月更新。\"/>\n"
               "  </message>\n")
               .arg(i)
               .toUtf8();
  return xml + "</messages>\n";
}

// Reads the address the frame was asked to load, not the one that arrived, so the tests get their
// answer without a reply from the host.
QUrl Requested(NewsDlg& page) {
  return page.findChild<QWebView*>()->page()->mainFrame()->requestedUrl();
}

}  // namespace

class TestNotices : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { pagestest::UseProgramLook(); }
  // Runs after every data row, so the row without a file cannot find notices left by an earlier
  // row or test.
  void cleanup() { QDir(pagestest::AppDir() + "/message").removeRecursively(); }

  void theThreadReportsStoredNoticesOnce_data();
  void theThreadReportsStoredNoticesOnce();
  void theThreadEndsAtOnceWhenAskedToStop();
  void thePopUpShowsItsNoticeAtTheBottomRight();
  void thePopUpButtons_data();
  void thePopUpButtons();
  void aLongNoticeWrapsInsideThePopUp();
  void theNoticeViewShowsOnlyTheMakersPages_data();
  void theNoticeViewShowsOnlyTheMakersPages();
  void theNoticePageLoadsNoticesAndRefusesOtherHosts();
  void aLinkToAnotherHostOpensInTheBrowser();
};

void TestNotices::theThreadReportsStoredNoticesOnce_data() {
  QTest::addColumn<int>("stored");  // -1: no notices file
  QTest::addColumn<int>("reports");
  // The row values tell a missing file (-1) from an empty list (0). Both give no report, while two
  // notices still give one, because the signal announces the list and not each notice.
  QTest::newRow("no file") << -1 << 0;
  QTest::newRow("no notice") << 0 << 0;
  QTest::newRow("one notice") << 1 << 1;
  QTest::newRow("two notices") << 2 << 1;
}

void TestNotices::theThreadReportsStoredNoticesOnce() {
  QFETCH(int, stored);
  QFETCH(int, reports);
  if (stored >= 0) QVERIFY(pagestest::WriteAppFile("message/msgList.xml", NoticeList(stored)));

  // Declared before the thread, so it outlives the thread that holds its address.
  QObject owner;
  ThreadGetMsg thread(&owner);
  thread.SetDelay(0);
  // The spy records in the emitting thread through a direct connection, so no event loop has to
  // run here. Its count may be read once wait() has returned and the thread is over.
  QSignalSpy spy(&thread, &ThreadGetMsg::UpdateMsgList);
  thread.start();
  QVERIFY(thread.wait(30000));
  QCOMPARE(spy.count(), reports);
  // Both -1 and 0 must leave an empty list. With two notices the list holds 2 entries although the
  // signal came once.
  QCOMPARE(thread.MsgList().size(), qMax(stored, 0));

  if (stored > 0) {
    // The window shows the first notice only.
    QVector<t_msg_info> list;
    // Reads the same file again through the shared reader. The list is declared before the pop-up,
    // which is given the address of its first element.
    QVERIFY(XCommon::ReadMsgInfoListXml(list));
    NewsNoticeDlg popup(&list[0]);
    const QLabel* body = popup.findChild<QLabel*>("localLabel");
    QVERIFY(body);
    QCOMPARE(body->text(), QStringLiteral("第1条公告：证书将于下月更新。"));
  }
}

void TestNotices::theThreadEndsAtOnceWhenAskedToStop() {
  QVERIFY(pagestest::WriteAppFile("message/msgList.xml", NoticeList(1)));
  QObject owner;
  ThreadGetMsg thread(&owner);
  // The delay is far larger than the wait below, so the thread can end in time just by heeding the
  // request, not by running its delay out.
  thread.SetDelay(600000);
  QSignalSpy spy(&thread, &ThreadGetMsg::UpdateMsgList);
  thread.start();
  // The request has to follow start(): QThread ignores it while the thread is not running, and
  // start() clears an earlier one.
  thread.requestInterruption();
  QVERIFY(thread.wait(10000));
  // A notice is stored, so the zero comes from the interruption and not from an empty list.
  QCOMPARE(spy.count(), 0);
}

void TestNotices::thePopUpShowsItsNoticeAtTheBottomRight() {
  t_msg_info notice;
  notice.content = QStringLiteral("系统维护通知");
  NewsNoticeDlg popup(&notice);
  popup.show();
  QVERIFY(QTest::qWaitForWindowExposed(&popup));
  QCOMPARE(popup.size(), QSize(300, 220));
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // On an available area of 1920 by 1080 the pop-up of 300 by 220 stands at (1620, 860).
  QCOMPARE(popup.pos(), QPoint(area.width() - 300, area.height() - 220));
  const Qt::WindowFlags flags = popup.windowFlags();
  QVERIFY(flags & Qt::FramelessWindowHint);
  QVERIFY(flags & Qt::WindowStaysOnTopHint);
  // The window manager neither places nor decorates such a window, so the position compared above
  // is the one the pop-up chose.
  QVERIFY(flags & Qt::X11BypassWindowManagerHint);
  // The window type is a value inside a mask, not a single bit. Qt::Tool shares bits with
  // Qt::Window and Qt::Dialog, so a plain & would accept those too.
  QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);

  // It cannot be dragged away.
  const QPoint before = popup.pos();
  uitest::SendMouse(&popup, QEvent::MouseButtonPress, Qt::LeftButton, QPoint(100, 20));
  // As in a real drag, the move names no button of its own and carries the left one as held down.
  // A draggable window would follow it by (-60, 40).
  uitest::SendMouse(&popup, QEvent::MouseMove, Qt::NoButton, QPoint(40, 60),
                    popup.mapToGlobal(QPoint(40, 60)), Qt::LeftButton);
  uitest::SendMouse(&popup, QEvent::MouseButtonRelease, Qt::LeftButton, QPoint(40, 60));
  QCOMPARE(popup.pos(), before);

  // Everything lies inside the painted panel.
  for (QWidget* child : popup.findChildren<QWidget*>()) {
    if (!child->isVisible()) continue;
    const QRect r(child->mapTo(&popup, QPoint(0, 0)), child->size());
    // The panel is the window of 300 by 220 less a margin of 5 on each side, which leaves 290 by
    // 210.
    QVERIFY2(QRect(5, 5, 290, 210).contains(r), qPrintable(child->metaObject()->className()));
  }
}

void TestNotices::thePopUpButtons_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QStringList>("emitted");
  // Only this row expects an address, the one stored in the notice. The other two must close the
  // pop-up without a signal.
  QTest::newRow("查看详情") << "查看详情" << QStringList{"https://www.velmora.cn/a/1.html"};
  QTest::newRow("忽略") << "忽略" << QStringList{};
  QTest::newRow("close") << "close" << QStringList{};
}

void TestNotices::thePopUpButtons() {
  QFETCH(QString, button);
  QFETCH(QStringList, emitted);
  t_msg_info notice;
  notice.content = QStringLiteral("公告");
  notice.url = "https://www.velmora.cn/a/1.html";
  NewsNoticeDlg popup(&notice);
  popup.show();
  QVERIFY(QTest::qWaitForWindowExposed(&popup));
  QStringList urls;
  // The lambda runs directly inside the emit, so urls is complete as soon as mouseClick() returns.
  connect(&popup, &NewsNoticeDlg::ShowMsgInfo, [&](QString url) { urls << url; });

  QAbstractButton* target = nullptr;
  // The close button is found by its object name, the others by the text they show.
  if (button == "close") {
    target = popup.findChild<QToolButton*>("closeBtn");
  } else {
    for (QPushButton* b : popup.findChildren<QPushButton*>())
      if (b->text() == button) target = b;
  }
  // Stays null when no button matches, and ends the test before the click would use it.
  QVERIFY(target);
  QTest::mouseClick(target, Qt::LeftButton);
  QCOMPARE(urls, emitted);
  QVERIFY(!popup.isVisible());
}

void TestNotices::aLongNoticeWrapsInsideThePopUp() {
  t_msg_info notice;
  // The sentence has 27 characters. Three times that is 81, far too many for one line of at most
  // 290 pixels.
  notice.content =
      QString(QStringLiteral("尊敬的用户，您的数字证书即将到期，请及时办理更新手续。")).repeated(3);
  NewsNoticeDlg popup(&notice);
  popup.show();
  QVERIFY(QTest::qWaitForWindowExposed(&popup));
  QLabel* body = popup.findChild<QLabel*>("localLabel");
  QVERIFY(body->wordWrap());
  QVERIFY(body->width() <= 290);
  // Several lines, all of them inside the label.
  QVERIFY(body->heightForWidth(body->width()) > 2 * body->fontMetrics().height());
  // heightForWidth() tells how high the wrapped text is at the label's real width. More than the
  // label's height would mean cut lines.
  QVERIFY(body->heightForWidth(body->width()) <= body->height());
}

void TestNotices::theNoticeViewShowsOnlyTheMakersPages_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("shown");  // empty: not in the view
  const QString host = "www.velmora.cn";
  QTest::newRow("https on the maker's host") << "https://www.velmora.cn/a/1.html"
                                             << "https://www.velmora.cn/a/1.html";
  // A host name does not depend on case and comes out in small letters, while path and query stay
  // as they were.
  QTest::newRow("the host in capitals") << "https://WWW.Velmora.CN/a/?p=2"
                                        << "https://www.velmora.cn/a/?p=2";
  QTest::newRow("http is taken over https") << "http://www.velmora.cn/a/1.html"
                                            << "https://www.velmora.cn/a/1.html";
  QTest::newRow("the default https port") << "https://www.velmora.cn:443/a/"
                                          << "https://www.velmora.cn/a/";
  QTest::newRow("another host") << "https://www.example.com/a/"
                                << "";
  // The host must match as a whole. A test for its beginning would let this address pass.
  QTest::newRow("a host that begins alike") << "https://www.velmora.cn.example.com/"
                                            << "";
  QTest::newRow("a sub-domain") << "https://news.www.velmora.cn/"
                                << "";
  // What stands before the @ is user information, so the host of this address is example.com.
  QTest::newRow("the host as user name") << "https://www.velmora.cn@example.com/"
                                         << "";
  QTest::newRow("a user name") << "https://u:p@www.velmora.cn/"
                               << "";
  QTest::newRow("another port") << "https://www.velmora.cn:8443/"
                                << "";
  // Plain http is lifted to https, but not when it names port 443 itself, although https with that
  // port is accepted.
  QTest::newRow("http on the https port") << "http://www.velmora.cn:443/"
                                          << "";
  QTest::newRow("a local file") << "file:///etc/passwd"
                                << "";
  QTest::newRow("script") << "javascript:alert(1)"
                          << "";
  // Without a scheme the text parses as a relative path and has no host to compare.
  QTest::newRow("no scheme") << "www.velmora.cn/a/"
                             << "";
  QTest::newRow("empty") << ""
                         << "";
  QTest::newRow("blanks") << "   "
                          << "";
}

void TestNotices::theNoticeViewShowsOnlyTheMakersPages() {
  QFETCH(QString, address);
  QFETCH(QString, shown);
  const QUrl url = noticeaddress::ForView(address, "www.velmora.cn");
  // An invalid result becomes a null string, which QCOMPARE takes as equal to the empty string of
  // the refused rows.
  QCOMPARE(url.isValid() ? url.toString() : QString(), shown);
  // Without a maker's host nothing is shown.
  QVERIFY(!noticeaddress::ForView(address, QString()).isValid());
}

void TestNotices::theNoticePageLoadsNoticesAndRefusesOtherHosts() {
  pagestest::UserLog log;
  NewsDlg page;
  // The shipped address of the maker, over https.
  QCOMPARE(Requested(page), QUrl("https://www.velmora.cn/a/zuixindongxiang/"));

  page.LoadUrl("https://www.velmora.cn/a/notice1.html");
  QCOMPARE(Requested(page), QUrl("https://www.velmora.cn/a/notice1.html"));
  page.LoadUrl("http://www.velmora.cn/a/notice2.html");
  // The http address was lifted to https on its way to the view, by the same rule as in the table
  // above.
  QCOMPARE(Requested(page), QUrl("https://www.velmora.cn/a/notice2.html"));

  // Other sites go to the browser; nothing else is followed.
  for (const char* refused : {"https://www.example.com/x", "http://www.velmora.cn.example.com/",
                              "file:///etc/passwd", "javascript:alert(1)", "", "  "})
    page.LoadUrl(refused);
  // After six refused addresses the last accepted one still stands.
  QCOMPARE(Requested(page), QUrl("https://www.velmora.cn/a/notice2.html"));
  // Just the two web addresses reach the browser, in call order and with their scheme unchanged.
  // The file, the script and the two empty texts leave no entry.
  QCOMPARE(log.entries, (QStringList{"browser:https://www.example.com/x",
                                     "browser:http://www.velmora.cn.example.com/"}));
}

void TestNotices::aLinkToAnotherHostOpensInTheBrowser() {
  pagestest::UserLog log;
  NewsDlg page;
  page.show();
  QVERIFY(QTest::qWaitForWindowExposed(&page));
  QWebView* view = page.findChild<QWebView*>();
  QVERIFY(view->page()->settings()->testAttribute(QWebSettings::PluginsEnabled) == false);
  QSignalSpy loaded(view, &QWebView::loadFinished);
  // The blocks have fixed sizes and the body no margin, so the link centres used for the clicks
  // lie near (100, 20) and (100, 60). The base address turns /a/notice3.html into a page on the
  // maker's host.
  view->setHtml(
      "<html><body style='margin:0'>"
      "<a id='away' href='https://www.example.com/away' style='display:block;"
      "width:200px;height:40px'>away</a>"
      "<a id='home' href='/a/notice3.html' style='display:block;"
      "width:200px;height:40px'>home</a></body></html>",
      QUrl("https://www.velmora.cn/a/"));
  QTRY_VERIFY_WITH_TIMEOUT(loaded.count() > 0, 30000);
  QWebFrame* frame = view->page()->mainFrame();

  const QPoint away = frame->findFirstElement("#away").geometry().center();
  QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, away);
  QTRY_COMPARE_WITH_TIMEOUT(log.entries, QStringList{"browser:https://www.example.com/away"},
                            30000);
  // The click was handed over and not followed as well: the frame still has the base address given
  // to setHtml().
  QCOMPARE(frame->url(), QUrl("https://www.velmora.cn/a/"));

  // A link of the maker's own site is followed in the view.
  const QPoint home = frame->findFirstElement("#home").geometry().center();
  QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, home);
  QTRY_COMPARE_WITH_TIMEOUT(frame->requestedUrl(), QUrl("https://www.velmora.cn/a/notice3.html"),
                            30000);
  // The entry is still the one of the first link, so the second click did not open the browser.
  QCOMPARE(log.entries.size(), 1);
}

QTEST_MAIN(TestNotices)
#include "tst_notices.moc"

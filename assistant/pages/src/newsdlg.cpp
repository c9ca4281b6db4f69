/*
 * Shows pages of the maker's host in an embedded web view and passes other http or https addresses
 * to the system's browser. noticeaddress::ForView draws that line here, and the page object
 * applies the same test to navigation inside the view.
 */
#include "pages/newsdlg.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QUrl>
#include <QWebView>

#include "adjustsize.h"
#include "noticewebpage.h"
#include "pages/noticeaddress.h"
#include "xcommon.h"

NewsDlg::NewsDlg(QWidget* parent) : QWidget(parent) {
  view_ = new QWebView;
  view_->setPage(new NoticeWebPage(view_));
  view_->setFixedSize(AdjustSize::AdjustQSize(QSize(850, 500)));
  const QUrl start = noticeaddress::DefaultPage();
  // With an invalid start address the view stays blank until LoadUrl brings a page.
  if (start.isValid()) view_->setUrl(start);
  auto* row = new QHBoxLayout;
  row->addWidget(view_, 0, Qt::AlignCenter);
  setLayout(row);
}

void NewsDlg::LoadUrl(QString url) {
  if (url.trimmed().isEmpty()) return;
  const QUrl shown = noticeaddress::ForView(url, noticeaddress::MakerHost());
  if (!shown.isValid()) {
    const QUrl other(url.trimmed(), QUrl::StrictMode);
    const QString scheme = other.scheme().toLower();
    if (other.isValid() && (scheme == "https" || scheme == "http"))
      XCommon::OpenUrl(other.toString());
    else
      qWarning().noquote() << "notice address refused:" << url.left(200);
    return;
  }
  view_->load(shown);
  view_->show();
  update();
}

#include "noticewebpage.h"

#include <QDebug>
#include <QNetworkRequest>
#include <QWebFrame>
#include <QWebSettings>

#include "pages/noticeaddress.h"
#include "xcommon.h"

NoticeWebPage::NoticeWebPage(QObject* parent) : QWebPage(parent) {
  settings()->setAttribute(QWebSettings::PluginsEnabled, false);
  settings()->setAttribute(QWebSettings::JavascriptCanOpenWindows, false);
  settings()->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, false);
}

bool NoticeWebPage::acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request,
                                            NavigationType type) {
  const QUrl url = request.url();
  if (url.toString() == QLatin1String("about:blank")) return true;
  const QUrl shown = noticeaddress::ForView(url, noticeaddress::MakerHost());
  if (shown.isValid()) {
    if (shown == url) return true;
    // The maker's page named over plain http: the same page, over https.
    if (frame) frame->load(shown);
    return false;
  }
  // A link the user followed to another site opens where the user's browser protects it; what a
  // page starts of its own (scripts, frames, forms) goes nowhere.
  const QString scheme = url.scheme().toLower();
  if (frame == mainFrame() && type == NavigationTypeLinkClicked &&
      (scheme == "https" || scheme == "http")) {
    XCommon::OpenUrl(url.toString());
  } else {
    qWarning().noquote() << "notice view refused" << url.toString(QUrl::RemoveUserInfo);
  }
  return false;
}

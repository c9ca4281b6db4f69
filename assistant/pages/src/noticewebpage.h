#pragma once
// The notice view's page: it follows only addresses that the notice page shows itself and hands
// links to anything else to the system's browser.
#include <QWebPage>

class NoticeWebPage : public QWebPage {
  Q_OBJECT
 public:
  explicit NoticeWebPage(QObject* parent = nullptr);

 protected:
  bool acceptNavigationRequest(QWebFrame* frame, const QNetworkRequest& request,
                               NavigationType type) override;
};

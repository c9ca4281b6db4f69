#pragma once
// The cookie jar of one HTTP client: a server's cookies stay with the client object that
// received them and go back with its later requests. Its whole list is readable from outside,
// so the client can say how many it holds.
#include <QNetworkCookie>
#include <QNetworkCookieJar>

class NetworkCookie : public QNetworkCookieJar {
  Q_OBJECT
 public:
  explicit NetworkCookie(QObject* parent = nullptr);
  ~NetworkCookie() override;

  using QNetworkCookieJar::allCookies;
};

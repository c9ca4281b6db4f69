/*
 * Decides which addresses the notice view may show: http or https on the maker's host, at the
 * scheme's default port and without user info, returned as https; anything else gives an invalid
 * QUrl, which callers must test for.
 */
#include "pages/noticeaddress.h"

#include "homeurl.h"

namespace noticeaddress {

QString MakerHost() { return homeurl::HostOf(homeurl::Address()); }

QUrl ForView(const QUrl& address, const QString& makerHost) {
  if (!address.isValid() || makerHost.isEmpty()) return QUrl();
  const QString scheme = address.scheme().toLower();
  if (scheme != "https" && scheme != "http") return QUrl();
  if (address.host().compare(makerHost, Qt::CaseInsensitive) != 0) return QUrl();
  if (!address.userInfo().isEmpty()) return QUrl();
  // Another port is another server, whatever the host name.
  const int defaultPort = scheme == "https" ? 443 : 80;
  if (address.port(defaultPort) != defaultPort) return QUrl();
  QUrl shown(address);
  shown.setScheme("https");
  // -1 removes an explicit port; a kept 80 would send the https request to the http port.
  shown.setPort(-1);
  return shown;
}

QUrl ForView(const QString& address, const QString& makerHost) {
  const QString text = address.trimmed();
  if (text.isEmpty()) return QUrl();
  return ForView(QUrl(text, QUrl::StrictMode), makerHost);
}

QUrl DefaultPage() { return ForView(homeurl::Address() + "/a/zuixindongxiang/", MakerHost()); }

}  // namespace noticeaddress

#include "threadreportinstall.h"

#include <QUrlQuery>

#include "xhttpclassex.h"

QUrl ThreadReportInstall::ReportUrl(const t_server_info& info, const QString& machineUuid,
                                    const QString& version) {
  QUrl url(info.address + ":" + info.port + info.reportUrl);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("machineUUID"), machineUuid);
  query.addQueryItem(QStringLiteral("group"), QStringLiteral("Velmora"));
  query.addQueryItem(QStringLiteral("fileName"), QStringLiteral("Assistant"));
  // Given encoded: a "+" would otherwise reach the server as a blank, a "%" as an escape.
  query.addQueryItem(QStringLiteral("version"),
                     QString::fromLatin1(QUrl::toPercentEncoding(version)));
  url.setQuery(query);
  return url;
}

void ThreadReportInstall::run() {
  const QUrl url = ReportUrl(m_serverInfo, m_machineUuid, m_version);
  XHttpClassEx client;
  client.httpGet(url.toString(QUrl::FullyEncoded));
  // The answer is read and dropped: the report's record is the server's.
  (void)QString::fromUtf8(client.getDownloadData());
}

#include "xhttpclassex.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QUrl>
#include <atomic>

#include "machine_trust.h"
#include "networkcookie.h"
#include "xcommon.h"

namespace {

std::atomic<int> g_stallTimeoutMs{30000};

// What may be logged of an address: no user name, password or query (a download's query can
// carry a token).
QString loggable(const QUrl& url) {
  QString text = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
  if (url.hasQuery()) text += QString(" (query of %1 bytes)").arg(url.query().size());
  return text;
}

// The network layer's text names the whole address, query included.
QString loggableError(const QNetworkReply* reply) {
  QString text = reply->errorString();
  const QUrl& url = reply->url();
  for (const QString& form :
       {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
    text.replace(form, loggable(url));
  const QString query = url.query();
  if (!query.isEmpty()) text.replace(query, "...");
  return text;
}

// Scheme, host and port, the default port of the scheme when none is written.
bool sameOrigin(const QUrl& a, const QUrl& b) {
  const auto defaultPort = [](const QUrl& u) {
    const QString scheme = u.scheme().toLower();
    return scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
  };
  return a.isValid() && b.isValid() && !a.host().isEmpty() &&
         a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(defaultPort(a)) == b.port(defaultPort(b)) && a.port(defaultPort(a)) > 0;
}

// The access value belongs to the update server alone: any other host named by an answer or a
// setting never sees it.
bool isConfiguredServer(const QUrl& url) {
  t_server_info info;
  if (!XCommon::ReadServerInfo(info) || info.address.isEmpty() || info.port.isEmpty()) return false;
  return sameOrigin(url, QUrl(info.address + ":" + info.port, QUrl::TolerantMode));
}

}  // namespace

XHttpClassEx::XHttpClassEx(QObject* parent) : QObject(parent) {
  qDebug() << "XHttpClassEx";
  http_trust::EnsureMachineRootsTrusted();
  m_manager = new QNetworkAccessManager();
  m_loop = new QEventLoop();
  // The manager takes the jar as its child and releases it with itself.
  m_cookie = new NetworkCookie();
  m_manager->setCookieJar(m_cookie);
  m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // The body is stored before the wait ends.
  connect(m_manager, &QNetworkAccessManager::finished, this, &XHttpClassEx::replyFinished);
  connect(m_manager, &QNetworkAccessManager::finished, m_loop, &QEventLoop::quit);
  // Nothing is ignored: the errors are only named, and the reply then fails.
  connect(m_manager, &QNetworkAccessManager::sslErrors, this,
          [](QNetworkReply* reply, const QList<QSslError>& errors) {
            for (const QSslError& e : errors)
              qDebug().noquote() << "ssl error:" << loggable(reply->url()) << e.errorString();
          });
}

XHttpClassEx::~XHttpClassEx() {
  qDebug() << "~XHttpClassEx";
  disconnect(m_manager, nullptr, this, nullptr);
  m_manager->deleteLater();
  delete m_loop;
}

int XHttpClassEx::stallTimeoutMs() { return g_stallTimeoutMs.load(); }

void XHttpClassEx::setStallTimeoutMs(int ms) { g_stallTimeoutMs.store(ms > 0 ? ms : 30000); }

void XHttpClassEx::prepare(QNetworkRequest& request) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(stallTimeoutMs());
}

bool XHttpClassEx::httpGet(const QString& url) {
  const QUrl target(url, QUrl::TolerantMode);
  qDebug().noquote() << "httpGet:" << loggable(target);
  m_data.clear();
  if (url.isEmpty()) return false;
  QNetworkRequest request(target);
  prepare(request);
  request.setRawHeader("Connection", "keep-alive");
  if (isConfiguredServer(target))
    request.setRawHeader("Authorization", XCommon::GetUpdateAuthorization().toLatin1());
  else
    qDebug() << "not the configured update server: no access value sent";
  qDebug() << "1111";
  QNetworkReply* reply = m_manager->get(request);
  qDebug() << "reply" << static_cast<const void*>(reply);
  wait(reply);
  return true;
}

bool XHttpClassEx::httpPost(const QString& url, const QByteArray& body) {
  const QUrl target(url, QUrl::TolerantMode);
  qDebug().noquote() << "httpPost:" << loggable(target);
  m_data.clear();
  if (url.isEmpty()) return false;
  QNetworkRequest request(target);
  prepare(request);
  request.setRawHeader("Content-Type", "application/json");
  qDebug() << "body size:" << body.size();
  QNetworkReply* reply = m_manager->post(request, body);
  qDebug() << "reply" << static_cast<const void*>(reply);
  wait(reply);
  return true;
}

void XHttpClassEx::wait(QNetworkReply* reply) {
  m_pending = reply;
  // The reply may have finished before the loop runs; a late reply of an earlier request only
  // wakes the loop.
  while (m_pending == reply) m_loop->exec(QEventLoop::AllEvents);
}

QByteArray XHttpClassEx::getDownloadData() const {
  qDebug() << "getDownloadData";
  return m_data;
}

void XHttpClassEx::replyFinished(QNetworkReply* pReply) {
  const QVariant status = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  qDebug().noquote() << "replyFinished" << static_cast<const void*>(pReply)
                     << (status.isValid() ? status.toInt() : 0)
                     << pReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
  if (pReply != m_pending) return;
  m_pending = nullptr;
  if (pReply->error() != QNetworkReply::NoError) {
    qDebug().noquote() << "http error" << pReply->error() << loggableError(pReply);
    return;
  }
  qDebug() << "cookies held:" << m_cookie->allCookies().size();
  m_data = pReply->readAll();
  qDebug() << "data size:" << m_data.size();
}

#pragma once
// The synchronous HTTP client of the suite's Qt programs: one request at a time, waiting on a
// private event loop (so it serves inside a worker thread's run), the body kept only when the
// reply finished without an error. Callers judge a request by the body alone.
//
// The update server's access value goes only to the configured server (scheme, host and port
// of serverInfo.ini); a request that makes no progress for stallTimeoutMs() is given up;
// redirects are not followed, and a peer whose certificate is not trusted is refused. The log
// names statuses and sizes, never bodies, queries or cookies.
#include <QByteArray>
#include <QObject>
#include <QString>

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class NetworkCookie;

class XHttpClassEx : public QObject {
  Q_OBJECT
 public:
  explicit XHttpClassEx(QObject* parent = nullptr);
  ~XHttpClassEx() override;
  XHttpClassEx(const XHttpClassEx&) = delete;
  XHttpClassEx& operator=(const XHttpClassEx&) = delete;

  // False only for an empty URL (nothing is sent); true once the reply has finished, whatever
  // its outcome.
  bool httpGet(const QString& url);
  bool httpPost(const QString& url, const QByteArray& body);
  QByteArray getDownloadData() const;

  // How long a request may go without any bytes moving before it is given up (30 s unless
  // set); for every client of the process.
  static int stallTimeoutMs();
  static void setStallTimeoutMs(int ms);

 public slots:
  void replyFinished(QNetworkReply* pReply);

 private:
  void prepare(QNetworkRequest& request);
  void wait(QNetworkReply* reply);

  QNetworkAccessManager* m_manager = nullptr;
  QByteArray m_data;
  QEventLoop* m_loop = nullptr;
  // Owned by the manager, whose cookie jar it is.
  NetworkCookie* m_cookie = nullptr;
  // The reply this client waits for; a reply of an earlier request that was given up and
  // finishes late changes nothing.
  QNetworkReply* m_pending = nullptr;
};

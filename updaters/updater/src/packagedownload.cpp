/*
 * Downloads one file over HTTPS straight to disk. Start checks the address, opens the file and
 * sends the request; Drain moves bytes from the reply to the file as they arrive; Done closes the
 * file and reports the outcome through Finished. Abort and a failed write both cut the reply short
 * and leave a mark, aborted_ or writeError_, from which Done picks the reason. After a successful
 * Start, reply_ stays set until Done clears it.
 */
#include "updater/packagedownload.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "machine_trust.h"
#include "xhttpclassex.h"

namespace {

// The reply holds at most this much before it is written out.
constexpr qint64 kReadBuffer = 1024 * 1024;

// Drops user name, password, query and fragment, so that credentials or tokens in an address don't
// reach the log.
QString loggable(const QUrl& url) {
  return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

}  // namespace

PackageDownload::PackageDownload(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)) {}

PackageDownload::~PackageDownload() {
  if (reply_) {
    // Disconnect comes first: abort() emits finished(), which would otherwise run Done on an
    // object being destroyed.
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
  }
}

bool PackageDownload::Start(const QString& url, const QString& path, QString* reason) {
  const QUrl target(url, QUrl::StrictMode);
  if (!target.isValid() || target.scheme().compare("https", Qt::CaseInsensitive) != 0 ||
      target.host().isEmpty()) {
    qWarning().noquote() << "download refused, not an HTTPS address: " + loggable(target);
    if (reason) *reason = "下载地址不是HTTPS地址，已拒绝下载";
    return false;
  }
  file_.setFileName(path);
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    if (reason) *reason = "无法创建下载文件";
    return false;
  }
  http_trust::EnsureMachineRootsTrusted();
  QNetworkRequest request(target);
  // Redirects are not followed, so the HTTPS check above holds for the whole transfer; a 302 ends
  // in Done as a refused status.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(XHttpClassEx::stallTimeoutMs());
  qDebug().noquote() << "download start: " + loggable(target);
  aborted_ = false;
  writeError_.clear();
  reply_ = manager_->get(request);
  reply_->setReadBufferSize(kReadBuffer);
  connect(reply_, &QNetworkReply::readyRead, this, &PackageDownload::Drain);
  connect(reply_, &QNetworkReply::downloadProgress, this, &PackageDownload::Progress);
  connect(reply_, &QNetworkReply::finished, this, &PackageDownload::Done);
  return true;
}

void PackageDownload::Abort() {
  if (!reply_) return;
  aborted_ = true;
  reply_->abort();
}

void PackageDownload::Drain() {
  if (!reply_) return;
  char buffer[64 * 1024];
  for (;;) {
    const qint64 n = reply_->read(buffer, sizeof buffer);
    if (n <= 0) break;
    if (file_.write(buffer, n) != n) {
      writeError_ = "下载文件写入失败";
      // abort() can run Done before it returns, leaving reply_ null, so the loop must not go on.
      reply_->abort();
      return;
    }
  }
}

void PackageDownload::Done() {
  QNetworkReply* reply = reply_;
  // Bytes may still be buffered when finished() arrives. Drain needs reply_, hence it is cleared
  // only afterwards.
  Drain();
  reply_ = nullptr;
  const bool flushed = file_.flush();
  file_.close();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  QString reason;
  // The order matters: a cancel or failed write also ends as OperationCanceledError and would
  // otherwise be reported as a silent server. Status 0 means that no HTTP answer came, which the
  // error tests below sort out.
  if (aborted_) {
    reason = "下载已取消";
  } else if (!writeError_.isEmpty() || !flushed) {
    reason = writeError_.isEmpty() ? "下载文件写入失败" : writeError_;
  } else if (status != 0 && status != 200) {
    reason = QString("服务器应答%1").arg(status);
  } else if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
    reason = "服务器证书未通过验证，已拒绝下载";
  } else if (reply->error() == QNetworkReply::OperationCanceledError ||
             reply->error() == QNetworkReply::TimeoutError) {
    reason = "服务器长时间无响应，下载已中止";
  } else if (reply->error() != QNetworkReply::NoError || status != 200) {
    reason = "下载未完成";
  }
  qDebug().noquote() << QString("download end: status %1, error %2, %3 bytes")
                            .arg(status)
                            .arg(int(reply->error()))
                            .arg(file_.size());
  reply->deleteLater();
  emit Finished(reason.isEmpty(), reason);
}

#pragma once
// One download of an update package or installer, streamed to a file as it arrives (a package
// can be larger than the memory the updater may take). Only HTTPS, the server's certificate
// verified against the machine's roots; no redirect is followed, a transfer that stalls is given
// up, and the address's query never reaches the log.
#include <QFile>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

class PackageDownload : public QObject {
  Q_OBJECT

 public:
  explicit PackageDownload(QObject* parent = nullptr);
  ~PackageDownload() override;

  // Starts the transfer into `path` (created or emptied). False, with the reason, when the
  // address is not HTTPS or the file cannot be opened; nothing is sent then.
  bool Start(const QString& url, const QString& path, QString* reason);
  // The user's stop: the transfer ends and Finished(false, ...) follows.
  void Abort();
  bool IsRunning() const { return reply_ != nullptr; }

 signals:
  void Progress(qint64 received, qint64 total);
  // The file is closed; ok only when the whole body arrived with status 200 and was written.
  void Finished(bool ok, QString reason);

 private:
  void Drain();
  void Done();

  QNetworkAccessManager* manager_;
  QNetworkReply* reply_ = nullptr;
  QFile file_;
  QString writeError_;
  bool aborted_ = false;
};

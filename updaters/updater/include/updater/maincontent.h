#pragma once
// The download page, page 0 of the updater window: carries the update from the version answer
// to a verified file and hands a verified package to the package thread, whose progress it shows.
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>

#include "updater/updatepackowner.h"
#include "xtypes.h"

class QLabel;
class QProgressBar;
class QTimer;
class PackageDownload;
class ThreadDoUpdatePack;
class ThreadGetNewVersion;

class MainContent : public QWidget, public UpdatePackOwner {
  Q_OBJECT

 public:
  explicit MainContent(QWidget* parent = nullptr);
  ~MainContent() override;

  // For the package thread: read-only once the thread runs.
  QString PackVersion() const override { return versionInfo_.version; }
  QString DownloadDir() const override { return downloadDir_; }
  QString FinalPath() const override { return finalPath_; }
  QString ProgramDir() const override;
  bool StopRequested() const override { return stop_.load(); }

  // The window's stop: no further package step starts. Set once, from false to true.
  void RequestStop() { stop_.store(true); }
  // Whether the package thread runs (a step may be under way).
  bool IsApplying() const;
  // Waits for the package thread to finish the step under way and put back what it changed.
  void WaitForPackage();

  // The file that the page has verified: its version answer, folder, name and kind.
  void SetVerifiedFile(const t_version_info_new& info, const QString& downloadDir,
                       const QString& fileName, bool isInstall);
  // Starts the version query; its answer leads on to OpreatorGetNewVersion or the result page.
  void StartVersionQuery();
  // The server's answer, copied in by the version query before it reports a new version.
  void SetVersionInfo(const t_version_info_new& info) { versionInfo_ = info; }
  bool IsInstall() const { return installFlag_; }
  QString TemporaryPath() const { return tempPath_; }
  QLabel* SpeedLabel() const { return speed_; }
  QLabel* SizeLabel() const { return size_; }

  // The size a HEAD request for `url` reports: its Content-Length, 0 when the header is missing
  // or the answer has not come within the bound, -1 when no request could be sent in `tries`.
  // The window goes on painting and reacting meanwhile.
  static qint64 GetRemoteFileSize(const QString& url, int tries);
  static constexpr int kSizeProbeBoundMs = 2000;

  QLabel* MainLabel() const { return mainLabel_; }
  QLabel* UpdateStateLabel() const { return updateState_; }
  QProgressBar* ProgressBar() const { return progress_; }

 signals:
  void Sig_DownFaild();
  void Sig_DownSuccess();
  void Sig_ExitApp();
  void Sig_ShowInfo(QString strInfo, bool isError);

 public slots:
  // A new version is offered: choose the file, reuse a verified one or download it.
  void OpreatorGetNewVersion(bool isForced);
  void StopApp();
  void DealDownFaild();
  void DealDownSucces();
  void ShowUpdateProcess(QString strMsg, int nValue);

 private:
  void ShowUpdateState();
  void ShowFileSize();
  void StartDownload();
  void on_downloadProgress(qint64 bytesRead, qint64 totalBytes);
  void on_finished(bool ok, const QString& reason);
  void showSpeed();
  void Refuse(const QString& reason);
  void OnPackageResult(const QString& text, bool isError);

  QLabel* mainLabel_;
  QProgressBar* progress_;
  QLabel* speed_;
  QLabel* size_;
  QLabel* speedCaption_;
  QLabel* sizeCaption_;
  QLabel* updateState_;
  t_version_info_new versionInfo_;
  QString downloadDir_;
  QString fileName_;
  QString finalPath_;
  bool installFlag_ = false;
  QString downloadUrl_;
  QString expectedMd5_;
  QString tempPath_;
  PackageDownload* download_ = nullptr;
  QTimer* speedTimer_ = nullptr;
  QElapsedTimer started_;
  qint64 received_ = 0;
  qint64 shownTotal_ = 0;
  // What the HEAD request reported before the transfer, for a transfer that reports no size.
  qint64 probedSize_ = 0;
  QStringList stopped_;
  QHash<QString, QString> stoppedFrom_;
  std::atomic<bool> stop_{false};
  ThreadDoUpdatePack* packThread_;
  ThreadGetNewVersion* versionThread_;
};

/*
 * Drives an update from the server's answer to a running installer or package thread.
 * StartVersionQuery leads to OpreatorGetNewVersion, which picks a file and either reuses a
 * verified copy or goes through StartDownload and on_finished; both roads meet in DealDownSucces.
 * Failures mostly leave through Sig_ShowInfo, which the window turns into the result page. The GUI
 * thread fills in the version, folder and path before the package thread starts, since that thread
 * reads them without a lock; only the stop flag is atomic.
 */
#include "updater/maincontent.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "machine_trust.h"
#include "platform/paths.h"
#include "threadgetnewversion.h"
#include "uilook.h"
#include "updater/packagedownload.h"
#include "updater/suiteprograms.h"
#include "updater/threaddoupdatepack.h"
#include "updater/transfer_text.h"
#include "xcommon.h"
#include "xmessagebox.h"

namespace {

QLabel* pageLabel(const QString& text) {
  QFont font(QString::fromUtf8(uilook::kYaHei));
  font.setPixelSize(AdjustSize::AdjustWidth(13));
  auto* label = new QLabel(text);
  label->setObjectName("localLabel");
  label->setFont(font);
  return label;
}

const char kDownloadFailed[] = "新版本下载失败，请到官网下载最新版本！";

// Paths are kept in their Windows form and converted just for Qt's file calls; the XCommon
// functions get them unconverted.
QString native(const QString& path) {
  return QString::fromStdString(platform::paths::toNative(path.toStdString()));
}

// Goes down to the milliseconds, so names made one after another by the same run stay apart.
QString timeSuffix() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hhmmss_zzz"));
}

QHBoxLayout* centred(QWidget* widget) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(widget);
  row->addStretch();
  return row;
}

}  // namespace

MainContent::MainContent(QWidget* parent) : QWidget(parent) {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(250, 250, 250));
  setPalette(palette);
  setAutoFillBackground(true);
  setFixedSize(AdjustSize::AdjustQSize(QSize(575, 340)));

  mainLabel_ = pageLabel("正在下载升级包，请耐心等候...");
  progress_ = new QProgressBar;
  progress_->setValue(0);
  progress_->setFixedSize(AdjustSize::AdjustQSize(QSize(500, 20)));
  progress_->setStyleSheet("QProgressBar{color:#274abe;}");
  speedCaption_ = pageLabel("当前速度：");
  speed_ = pageLabel("");
  sizeCaption_ = pageLabel("文件总大小：");
  size_ = pageLabel("");
  updateState_ = pageLabel("");
  updateState_->hide();

  auto* infoRow = new QHBoxLayout;
  infoRow->addStretch();
  infoRow->addWidget(speedCaption_);
  infoRow->addWidget(speed_);
  infoRow->addSpacing(AdjustSize::AdjustHeight(10));
  infoRow->addWidget(sizeCaption_);
  infoRow->addWidget(size_);
  infoRow->addStretch();

  auto* layout = new QVBoxLayout;
  layout->addStretch();
  layout->addLayout(centred(mainLabel_));
  layout->addSpacing(AdjustSize::AdjustHeight(10));
  layout->addLayout(centred(progress_));
  layout->addSpacing(AdjustSize::AdjustHeight(10));
  layout->addLayout(infoRow);
  layout->addLayout(centred(updateState_));
  layout->addStretch();
  setLayout(layout);

  packThread_ = new ThreadDoUpdatePack(this);
  // The suite's programs run again before the result shows.
  connect(packThread_, &ThreadDoUpdatePack::Sig_UpResultInfo, this, &MainContent::OnPackageResult);
  // Qt calls slots in the order they were connected, so OnPackageResult has to be connected before
  // the signal that brings up the result page.
  connect(packThread_, &ThreadDoUpdatePack::Sig_UpResultInfo, this, &MainContent::Sig_ShowInfo);
  connect(packThread_, &ThreadDoUpdatePack::Sig_UpdateProcess, this,
          &MainContent::ShowUpdateProcess);
  versionThread_ = new ThreadGetNewVersion(this);
  connect(versionThread_, &ThreadGetNewVersion::Sig_Info, this, &MainContent::Sig_ShowInfo);
  // The answer is stored first because OpreatorGetNewVersion takes the version, addresses and
  // digests from versionInfo_, not from its argument.
  connect(versionThread_, &ThreadGetNewVersion::Sig_GetNewVersion, this,
          [this](bool isForce, t_version_info_new info) {
            SetVersionInfo(info);
            OpreatorGetNewVersion(isForce);
          });
  connect(this, &MainContent::Sig_DownFaild, this, &MainContent::DealDownFaild);
  connect(this, &MainContent::Sig_DownSuccess, this, &MainContent::DealDownSucces);
}

MainContent::~MainContent() {
  // The thread reads this page: it ends (its step done, its changes put back) before the page.
  RequestStop();
  // A QThread must not be destroyed while it runs, so each thread is waited for before its delete.
  // The wait returns at once when the thread was never started.
  packThread_->wait();
  delete packThread_;
  // The query waits for its answer with the client's stall bound.
  versionThread_->wait();
  delete versionThread_;
}

void MainContent::StartVersionQuery() {
  // One query per page: a finished thread is not started again, so a repeated call does nothing.
  if (!versionThread_->isRunning() && !versionThread_->isFinished()) versionThread_->start();
}

QString MainContent::ProgramDir() const { return XCommon::GetAppDirPath(); }

bool MainContent::IsApplying() const { return packThread_->isRunning(); }

// Blocks the GUI thread until the package thread has ended. Starting the programs earlier would
// let them run while their files are still being put back.
void MainContent::WaitForPackage() {
  packThread_->wait();
  // The program ends before the thread's queued result would arrive, and no page follows.
  suite_programs::StartAgain(stopped_, true, stoppedFrom_);
}

void MainContent::SetVerifiedFile(const t_version_info_new& info, const QString& downloadDir,
                                  const QString& fileName, bool isInstall) {
  versionInfo_ = info;
  downloadDir_ = downloadDir;
  fileName_ = fileName;
  finalPath_ = downloadDir + "\\" + fileName;
  installFlag_ = isInstall;
}

// The flag for a forced update is ignored: forced and optional ones take the same road. A package
// is preferred and the installer is the fallback; either counts only with both an address and a
// digest, since without the digest the file could not be checked.
void MainContent::OpreatorGetNewVersion(bool) {
  const QString version = versionInfo_.version;
  // The version names a folder: it must stay one name inside the download folder.
  if (!update_pack::IsPlainName(version)) {
    qWarning().noquote() << "OpreatorGetNewVersion: version refused, " + version;
    Refuse("获取新版本失败，请到官网下载最新版本！");
    return;
  }
  const QString appData = XCommon::GetAppDataPath();
  const int slash = appData.lastIndexOf('/');
  // The last folder of the application data path is replaced: "C:/a/b" with version 1.2.0 gives
  // "C:/a/Velmora\Update\1.2.0".
  QString dir = (slash < 0 ? QString() : appData.left(slash + 1)) + "Velmora";
  dir += "\\Update\\" + version;
  if (!QDir().mkpath(native(dir))) {
    Refuse(kDownloadFailed);
    return;
  }
  const t_pack_info& pack = versionInfo_.upgradePackInfo;
  const t_pack_info& installer = versionInfo_.installPackInfo;
  if (!pack.downloadUrl.isEmpty() && !pack.packMd5.isEmpty()) {
    qDebug() << "OpreatorGetNewVersion: now is UpdatePack Update;";
    SetVerifiedFile(versionInfo_, dir, "update_" + version + "_.zip", false);
    downloadUrl_ = pack.downloadUrl;
    expectedMd5_ = pack.packMd5;
  } else if (!installer.downloadUrl.isEmpty() && !installer.packMd5.isEmpty()) {
    qDebug() << "OpreatorGetNewVersion: now is Install Update;";
    SetVerifiedFile(versionInfo_, dir, "install_" + version + "_.exe", true);
    downloadUrl_ = installer.downloadUrl;
    expectedMd5_ = installer.packMd5;
  } else {
    qDebug() << "OpreateorGetNewVersion, faild , no pack download info;";
    Refuse("获取新版本失败，请到官网下载最新版本！");
    return;
  }

  const QString finalNative = native(finalPath_);
  // A file left by an earlier run is used only if its digest matches the one the server names now.
  // The digest computed first serves the log lines alone.
  if (QFileInfo::exists(finalNative)) {
    qDebug().noquote() << "DownFile has exist, path=" + finalPath_;
    QString md5;
    XCommon::xGetFileMD5(finalPath_, md5);
    if (XCommon::CheckFileMD5(finalPath_, expectedMd5_)) {
      qDebug().noquote() << "Md5 is same, so start install; md5=" + md5;
      progress_->setMaximum(100);
      progress_->setValue(100);
      DealDownSucces();
      return;
    }
    qDebug().noquote() << "Md5 is error, so delete file. md5=" + md5;
    // The final name must be free before the download, because QFile::rename does not overwrite
    // and on_finished would fail at the end. A file that cannot be deleted is therefore moved
    // aside under a time-stamped name.
    if (!QFile::remove(finalNative)) {
      qDebug().noquote() << "QFile delete faild, so start rename ; file=" + finalPath_;
      if (!QFile::rename(finalNative, finalNative + timeSuffix())) {
        qDebug() << "QFile rename faild ,so return.";
        Refuse(kDownloadFailed);
        return;
      }
    }
  }
  StartDownload();
}

// Only a request that yields no reply object is tried again. Any reply, even a failed or late one,
// ends the loop with its size or 0. A `tries` below 1 counts as 1.
qint64 MainContent::GetRemoteFileSize(const QString& url, int tries) {
  http_trust::EnsureMachineRootsTrusted();
  QNetworkRequest request{QUrl(url)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  for (int attempt = 0; attempt < qMax(tries, 1); ++attempt) {
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.head(request);
    if (!reply) continue;
    // A local event loop keeps the window alive, which also means the user can ask to stop during
    // this call; callers have to check for that afterwards.
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(kSizeProbeBoundMs);
    // Finished before the loop could run (a refused connection): nothing to wait for.
    if (!reply->isFinished()) loop.exec();
    bound.stop();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Has to be read before abort(), which would finish a pending reply and give it an error of
    // its own.
    const bool answered = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    reply->abort();
    delete reply;
    return answered && length.isValid() ? length.toLongLong() : 0;
  }
  return -1;
}

void MainContent::ShowFileSize() {
  // Only the address the transfer itself would accept is asked.
  if (QUrl(downloadUrl_).scheme().compare("https", Qt::CaseInsensitive) != 0) return;
  probedSize_ = GetRemoteFileSize(downloadUrl_, 3);
  size_->setText(transfer_text::SizeText(probedSize_));
}

// Downloads to a temporary name in the final folder, so an incomplete file never bears the name
// that a later run looks for. Order matters: the size probe keeps the event loop running, so the
// stop flag is checked after it and before the transfer is created.
void MainContent::StartDownload() {
  tempPath_ = downloadDir_ + "\\" + timeSuffix() + "_.updatefile";
  shownTotal_ = 0;
  ShowFileSize();
  // The window may have been asked to stop while the size was asked for.
  if (stop_.load()) return;
  download_ = new PackageDownload(this);
  QString reason;
  if (!download_->Start(downloadUrl_, native(tempPath_), &reason)) {
    delete download_;
    download_ = nullptr;
    QFile::remove(native(tempPath_));
    // The reason's exact text selects this branch, so it must stay the same as the one
    // PackageDownload gives. The box leaves the download page in place, whereas other reasons go
    // to the result page.
    if (reason == QLatin1String("无法创建下载文件")) {
      XMessageBox box(this);
      box.setWindowTitle("error");
      box.SetText("openFileFaild");
      box.exec();
      return;
    }
    Refuse(reason + "，请到官网下载最新版本！");
    return;
  }
  // Both figures restart together, since showSpeed divides one by the other.
  received_ = 0;
  started_.start();
  speedTimer_ = new QTimer(this);
  connect(speedTimer_, &QTimer::timeout, this, &MainContent::showSpeed);
  speedTimer_->start(1000);
  connect(download_, &PackageDownload::Progress, this, &MainContent::on_downloadProgress);
  connect(download_, &PackageDownload::Finished, this, &MainContent::on_finished);
}

void MainContent::on_downloadProgress(qint64 bytesRead, qint64 totalBytes) {
  // A transfer without a size runs against the size the HEAD request reported, when it did.
  const qint64 reported = totalBytes > 0 ? totalBytes : probedSize_;
  // With no size known, a package counts as 30,000,000 bytes: 12,000,000 received fill 40 percent
  // of the bar. Once 35,000,000 have arrived, the total grows with them and the bar stays full.
  const qint64 total = transfer_text::EffectiveTotal(bytesRead, reported, installFlag_);
  const transfer_text::BarRange bar = transfer_text::ProgressBarRange(bytesRead, total);
  progress_->setMaximum(bar.maximum);
  progress_->setValue(bar.value);
  received_ = bytesRead;
  // The size label is set by the first progress report only, so a total that is estimated and
  // grows later does not make it flicker.
  if (shownTotal_ == 0) {
    shownTotal_ = total;
    size_->setText(transfer_text::SizeText(total));
  }
}

// The mean since the start, not the momentary speed: 3072 bytes after 2000 ms are 1536 a second,
// shown as "1.50 KB/s".
void MainContent::showSpeed() {
  speed_->setText(
      transfer_text::SpeedText(transfer_text::BytesPerSecond(received_, started_.elapsed())));
}

void MainContent::on_finished(bool ok, const QString& reason) {
  qDebug() << "update file download finished!";
  if (speedTimer_) speedTimer_->stop();
  // Called from the object's own signal, so it may not be deleted on the spot. The pointer is
  // cleared at once, which makes a later StopApp do nothing.
  download_->deleteLater();
  download_ = nullptr;
  const QString tempNative = native(tempPath_);
  if (!ok) {
    qWarning().noquote() << "download failed: " + reason;
    QFile::remove(tempNative);
    Refuse("新版本下载失败（" + reason + "），请到官网下载最新版本！");
    return;
  }
  // Only a whole file whose digest is the server's takes the final name.
  if (!XCommon::CheckFileMD5(tempPath_, expectedMd5_)) {
    qDebug() << "md5 check faild";
    QFile::remove(tempNative);
    Refuse("新版本下载失败（文件校验不符），请到官网下载最新版本！");
    return;
  }
  // The rename comes after the digest check, so a file under the final name has passed it once;
  // OpreatorGetNewVersion still checks it again before reuse.
  if (!QFile::rename(tempNative, native(finalPath_))) {
    qDebug() << "file rename faild!";
    QFile::remove(tempNative);
    emit Sig_DownFaild();
    return;
  }
  // An installer is a program that Windows would run as it is: here it needs its execute bits.
  if (installFlag_)
    QFile::setPermissions(native(finalPath_),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qDebug() << "UpdateFile Download Success!";
  emit Sig_DownSuccess();
}

// Ends the attempt on the result page as a failure. It does not stop the caller, which has to
// return by itself.
void MainContent::Refuse(const QString& reason) { emit Sig_ShowInfo(reason, true); }

void MainContent::OnPackageResult(const QString&, bool isError) {
  // The failure page's OK leads to the web site, not to the assistant: it comes back here.
  suite_programs::StartAgain(stopped_, isError, stoppedFrom_);
}

// The abort is reported as a failed transfer, so on_finished does the cleaning up and removes the
// partial file.
void MainContent::StopApp() {
  if (download_ && download_->IsRunning()) download_->Abort();
}

void MainContent::DealDownFaild() {
  emit Sig_ShowInfo("新版本下载失败，请到官网下载最新版本！", true);
}

// Reached from a finished download and from a reused file alike, with finalPath_ verified in both
// cases. An installer is started and the program ends; a package is handed to the thread and the
// window stays.
void MainContent::DealDownSucces() {
  qDebug() << "now DealDownSucces, is Install Updat?=" << installFlag_;
  // The file is verified: only now do the suite's programs stop.
  if (stopped_.isEmpty()) stopped_ = suite_programs::StopAll(&stoppedFrom_);
  if (installFlag_) {
    XCommon::xOpenProcess(finalPath_, false);
    // No result page follows: what was stopped, the assistant too, runs again now.
    suite_programs::StartAgain(stopped_, true, stoppedFrom_);
    emit Sig_ExitApp();
    return;
  }
  // The package is applied at most once per page: neither a running nor a finished thread is
  // started again.
  if (packThread_->isRunning() || packThread_->isFinished()) return;
  mainLabel_->setText("升级包下载完成，开始升级，请耐心等候...");
  progress_->setMaximum(100);
  progress_->setValue(0);
  ShowUpdateState();
  // Started last, because from here on the thread reads the page's version and paths, which must
  // no longer change.
  packThread_->start();
}

// `nValue` is a percentage and fits the bar because DealDownSucces has set its maximum to 100,
// replacing the byte range of the download.
void MainContent::ShowUpdateProcess(QString strMsg, int nValue) {
  updateState_->setText(strMsg);
  progress_->setValue(nValue);
  update();
}

void MainContent::ShowUpdateState() {
  updateState_->show();
  speed_->hide();
  size_->hide();
  speedCaption_->hide();
  sizeCaption_->hide();
}

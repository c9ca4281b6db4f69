#include "updater/maincontent.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "uilook.h"
#include "updater/threaddoupdatepack.h"
#include "xcommon.h"

namespace {

QLabel* pageLabel(const QString& text) {
  QFont font(QString::fromUtf8(uilook::kYaHei));
  font.setPixelSize(AdjustSize::AdjustWidth(13));
  auto* label = new QLabel(text);
  label->setObjectName("localLabel");
  label->setFont(font);
  return label;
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
  connect(packThread_, &ThreadDoUpdatePack::Sig_UpResultInfo, this, &MainContent::Sig_ShowInfo);
  connect(packThread_, &ThreadDoUpdatePack::Sig_UpdateProcess, this,
          &MainContent::ShowUpdateProcess);
  connect(this, &MainContent::Sig_DownFaild, this, &MainContent::DealDownFaild);
  connect(this, &MainContent::Sig_DownSuccess, this, &MainContent::DealDownSucces);
}

MainContent::~MainContent() {
  // The thread reads this page: it ends (its step done, its changes put back) before the page.
  RequestStop();
  packThread_->wait();
  delete packThread_;
}

QString MainContent::ProgramDir() const { return XCommon::GetAppDirPath(); }

bool MainContent::IsApplying() const { return packThread_->isRunning(); }

void MainContent::WaitForPackage() { packThread_->wait(); }

void MainContent::SetVerifiedFile(const t_version_info_new& info, const QString& downloadDir,
                                  const QString& fileName, bool isInstall) {
  versionInfo_ = info;
  downloadDir_ = downloadDir;
  fileName_ = fileName;
  finalPath_ = downloadDir + "\\" + fileName;
  installFlag_ = isInstall;
}

void MainContent::StopApp() {
  // The transfer, once there is one, is cancelled here; the package thread sees the stop flag.
}

void MainContent::DealDownFaild() {
  emit Sig_ShowInfo("新版本下载失败，请到官网下载最新版本！", true);
}

void MainContent::DealDownSucces() {
  qDebug() << "now DealDownSucces, is Install Updat?=" << installFlag_;
  if (installFlag_) {
    XCommon::xOpenProcess(finalPath_, false);
    emit Sig_ExitApp();
    return;
  }
  if (packThread_->isRunning() || packThread_->isFinished()) return;
  mainLabel_->setText("升级包下载完成，开始升级，请耐心等候...");
  progress_->setMaximum(100);
  progress_->setValue(0);
  ShowUpdateState();
  packThread_->start();
}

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

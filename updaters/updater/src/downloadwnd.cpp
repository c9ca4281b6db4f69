/*
 * Joins the updater's pages and title bar into one window and decides when the program may end.
 * Results from the download page arrive through Sig_ShowInfo and switch to the result page. Both
 * pages end the program through EndProgram, while a close by the user passes through CloseWidget
 * and its question first. The flag closing_ tells the two kinds of close apart in closeEvent.
 */
#include "updater/downloadwnd.h"

#include <QCloseEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "updater/infocontent.h"
#include "updater/maincontent.h"
#include "updater/titleclass.h"
#include "updater/updatetipsdlg.h"

DownloadWnd::DownloadWnd(QWidget* parent) : RectShadowSet(parent) {
  AdjustSize::AdjustGuiSize();
  setFixedSize(AdjustSize::AdjustQSize(QSize(600, 400)));
  setWindowTitle("证书助手升级程序");

  title_ = new updater::TitleClass;
  pages_ = new QStackedWidget;
  pages_->setFixedSize(AdjustSize::AdjustQSize(QSize(575, 340)));
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(250, 250, 250));
  pages_->setPalette(palette);
  pages_->setAutoFillBackground(true);
  infoContent_ = new InfoContent;
  mainContent_ = new MainContent;
  pages_->addWidget(mainContent_);
  pages_->addWidget(infoContent_);

  auto* row = new QHBoxLayout;
  row->addWidget(pages_, 0, Qt::AlignCenter);
  row->setSpacing(0);
  row->setContentsMargins(0, 0, 0, 0);
  auto* layout = new QVBoxLayout;
  layout->addWidget(title_);
  layout->addLayout(row);
  layout->addStretch();
  setLayout(layout);

  connect(mainContent_, &MainContent::Sig_ShowInfo, this, &DownloadWnd::ShowInfo);
  connect(mainContent_, &MainContent::Sig_ExitApp, this, [this] { EndProgram(); });
  connect(title_, &updater::TitleClass::showMin, this, &DownloadWnd::ShowMin);
  connect(title_, &updater::TitleClass::closeWidget, this, &DownloadWnd::CloseWidget);
  connect(infoContent_, &InfoContent::Sig_OkClick, this, [this] { EndProgram(); });
  SetCurrentPage(0);
}

void DownloadWnd::SetCurrentPage(int page) {
  if (page == 0) pages_->setCurrentWidget(mainContent_);
  if (page == 1) pages_->setCurrentWidget(infoContent_);
}

int DownloadWnd::CurrentPage() const { return pages_->currentWidget() == infoContent_ ? 1 : 0; }

void DownloadWnd::ShowInfo(QString strInfo, bool isbool) {
  infoContent_->SetInfo(strInfo, isbool);
  SetCurrentPage(1);
}

void DownloadWnd::ShowMin() { showMinimized(); }

// The question runs its own event loop, so the download or package goes on behind it until the
// user chooses to stop.
void DownloadWnd::CloseWidget() {
  qDebug() << "now in close widget !!!!!!!!!!!";
  updater::UpdateTipsDlg tips(this);
  tips.exec();
  if (tips.StopChosen()) {
    qDebug() << "stop update";
    // The flag is set before the transfer is aborted, so a download still asking for its size sees
    // it and does not start, and the package thread begins no further step.
    mainContent_->RequestStop();
    mainContent_->StopApp();
    // A package step under way is finished, and what the package changed put back, before the
    // program ends.
    mainContent_->WaitForPackage();
    EndProgram();
  }
  qDebug() << "qu xiao close";
}

// closing_ has to be set before close(), or closeEvent would ignore the event and ask again.
void DownloadWnd::EndProgram() {
  closing_ = true;
  close();
}

void DownloadWnd::closeEvent(QCloseEvent* event) {
  if (closing_) {
    RectShadowSet::closeEvent(event);
    return;
  }
  // A close of the desktop's asks as the title bar's close button does.
  event->ignore();
  // Deferred to the event loop so that this handler returns before the modal question opens.
  QTimer::singleShot(0, this, &DownloadWnd::CloseWidget);
}

void DownloadWnd::paintEvent(QPaintEvent* event) {
  RectShadowSet::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.drawPixmap(rect().adjusted(5, 5, -5, -5), QPixmap(":/DownloadWnd/Resources/bg.png"));
}

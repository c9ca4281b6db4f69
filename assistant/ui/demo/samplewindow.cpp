#include "samplewindow.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "bottomdlg.h"
#include "titleclass.h"

SampleWindow::SampleWindow(QWidget* parent) : RectShadowSet(parent) {
  const QSize size(AdjustSize::AdjustWidth(850), AdjustSize::AdjustHeight(600));
  setMinimumSize(size);
  setMaximumSize(size);
  setWindowTitle(QStringLiteral("证书助手"));

  title_ = new TitleClass;
  pages_ = new QWidget;
  pages_->setFixedSize(AdjustSize::AdjustWidth(840), AdjustSize::AdjustHeight(450));
  QPalette pal = pages_->palette();
  pal.setColor(QPalette::Window, QColor(250, 250, 250, 255));
  pages_->setPalette(pal);
  pages_->setAutoFillBackground(true);
  bottom_ = new BottomDlg(this);

  auto* inner = new QVBoxLayout;
  inner->addWidget(pages_);
  inner->setSpacing(0);
  inner->setContentsMargins(0, 0, 0, 0);
  auto* outer = new QVBoxLayout;
  outer->addWidget(title_);
  outer->addLayout(inner);
  outer->addStretch();
  outer->addWidget(bottom_, 0, Qt::AlignBottom);
  outer->setContentsMargins(5, 5, 5, 5);
  setLayout(outer);
}

void SampleWindow::paintEvent(QPaintEvent* event) {
  RectShadowSet::paintEvent(event);
  QPainter painter(this);
  painter.drawPixmap(rect().adjusted(5, 5, -5, -5), QPixmap(":/Tab/Resources/skin2/bg.png"));
}

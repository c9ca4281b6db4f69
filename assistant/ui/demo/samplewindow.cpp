#include "samplewindow.h"

#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "bottomdlg.h"
#include "titleclass.h"

namespace {
constexpr int kMargin = 5;
}  // namespace

SampleWindow::SampleWindow(QWidget* parent) : RectShadowSet(parent) {
  const QSize size(AdjustSize::AdjustWidth(850), AdjustSize::AdjustHeight(600));
  setMinimumSize(size);
  setMaximumSize(size);
  setWindowTitle(QStringLiteral("证书助手"));

  title_ = new TitleClass;
  pages_ = new QWidget;
  // The page area fills what the title bar, the bottom bar and the 5 px margins (not scaled) leave,
  // at every scale: sized from scaled parts alone it would leave a strip of the band uncovered.
  pages_->setFixedSize(
      size.width() - 2 * kMargin,
      size.height() - 2 * kMargin - AdjustSize::AdjustHeight(110) - AdjustSize::AdjustHeight(30));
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
  outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  outer->setSpacing(0);
  setLayout(outer);
}

void SampleWindow::paintEvent(QPaintEvent* event) {
  RectShadowSet::paintEvent(event);
  QPainter painter(this);
  painter.drawPixmap(rect().adjusted(5, 5, -5, -5), QPixmap(":/Tab/Resources/skin2/bg.png"));
}
